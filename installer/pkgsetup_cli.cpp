// pkgsetup-cli: the installer's Start sequence without a window, for scripts and headless
// machines. Log lines go to standard output as they come; errors to standard error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "installer/ide.h"
#include "installer/install_run.h"
#include "installer/package_config.h"
#include "installer/program_folder.h"
#include "installer/stop_request.h"
#include "installer/win_path.h"

namespace {

using namespace pkgsetup;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: pkgsetup-cli --list\n"
    "       pkgsetup-cli --ide VERSION [--ide VERSION ...] [--config FILE]\n"
    "\n"
    "  --list         print each IDE version, whether it is installed, and its compiler\n"
    "                 (tab-separated: short name, name, installed or not installed, compiler;\n"
    "                 tabs, line breaks, backslashes and control characters in a field are\n"
    "                 written as \\t, \\n, \\r, \\\\ and \\xHH)\n"
    "  --ide VERSION  install into this IDE: D6, D7, D9, D10, D11 or D12 (repeatable)\n"
    "  --config FILE  the configuration file (default: pkgsetup.ini beside this program);\n"
    "                 relative paths in it are relative to its folder\n"
    "\n"
    "Exit status: 0 when no entry failed, 1 when one did or the registry cannot be read,\n"
    "2 for a usage error or a configuration file that cannot be read or has no [main] section,\n"
    "130, 143 or 129 when SIGINT, SIGTERM or SIGHUP stopped the run.\n";

// The text with its control characters written as escapes: \t, \n, \r, and \xHH for the others
// (NUL and DEL among them); with `backslashes`, a backslash is written \\ so that the escapes
// can be undone.
std::string Escaped(std::string_view text, bool backslashes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += backslashes ? "\\\\" : "\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// A field of the --list output: nothing in it can end it or start a row, so that a registry
// value can neither forge a row nor put raw control bytes on a terminal.
std::string ListField(std::string_view text) {
  return Escaped(text, true);
}

// A message for standard error, whose file names may hold anything: its control characters
// are escaped as in --list, so that no name can move the cursor or recolour the terminal; its
// backslashes (Windows paths) stay as they are.
std::string Message(std::string_view text) {
  return Escaped(text, false);
}

int Usage(const std::string& problem) {
  std::cerr << "pkgsetup-cli: " << Message(problem) << "\n" << kUsage;
  return kExitUsage;
}

void ListRow(std::string_view short_name, std::string_view name, std::string_view state,
             std::string_view compiler) {
  std::cout << ListField(short_name) << '\t' << ListField(name) << '\t' << ListField(state) << '\t'
            << ListField(compiler) << '\n';
}

int List(Host& host) {
  // A registry file that cannot be read at all is said once, not once for every IDE.
  try {
    host.registry.Load();
  } catch (const std::exception& e) {
    std::cerr << "pkgsetup-cli: " << Message(e.what()) << '\n';
    return kExitFailed;
  }
  int status = kExitOk;
  for (TIdeVersion v : kIdeVersions) {
    const IdeNames names = GetIdeNames(v);
    try {
      const bool installed = IsIdeInstalled(host, v);
      ListRow(names.short_name, names.display_name, installed ? "installed" : "not installed",
              GetIdeDcc32Path(host, v));
    } catch (const std::exception& e) {
      ListRow(names.short_name, names.display_name, "unknown", "");
      std::cerr << "pkgsetup-cli: " << names.short_name << ": " << Message(e.what()) << '\n';
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  std::set<TIdeVersion> chosen;
  std::string config;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](const std::string& option) -> std::optional<std::string> {
      if (a.rfind(option + "=", 0) == 0) return a.substr(option.size() + 1);
      if (a == option && i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return kExitOk;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--ide" || a.rfind("--ide=", 0) == 0) {
      std::optional<std::string> name = value("--ide");
      if (!name) return Usage("--ide needs a version");
      std::optional<TIdeVersion> v = IdeVersionFromShortName(*name);
      if (!v || *v == TIdeVersion::None) return Usage("unknown IDE version '" + *name + "'");
      chosen.insert(*v);
    } else if (a == "--config" || a.rfind("--config=", 0) == 0) {
      std::optional<std::string> file = value("--config");
      if (!file || file->empty()) return Usage("--config needs a file");
      config = *file;
    } else {
      return Usage("unknown argument '" + a + "'");
    }
  }
  if (list && (!chosen.empty() || !config.empty())) {
    return Usage("--list takes no other option");
  }
  if (!list && chosen.empty()) return Usage("choose at least one IDE with --ide, or --list");

  Host host = Host::FromEnvironment();
  if (list) return List(host);

  // Ctrl+C, a kill or a closed terminal stop the compiler and put its folder back as it was.
  InstallStopHandlers();

  try {
    for (TIdeVersion v : chosen) {
      if (!IsIdeInstalled(host, v)) {
        const IdeNames names = GetIdeNames(v);
        std::cerr << "pkgsetup-cli: " << names.display_name << " (" << names.short_name
                  << ") is not installed for this user\n";
        return kExitUsage;
      }
    }
    std::string folder;
    std::string ini;
    if (config.empty()) {
      folder = ProgramFolder();
      ini = folder + "pkgsetup.ini";
    } else {
      ini = AbsolutePath(config);
      folder = ExtractFilePath(ini);
      // Only a missing file is "no configuration file"; one of another kind is refused below
      // with its reason.
      if (struct stat st; stat(ini.c_str(), &st) != 0 && errno == ENOENT) {
        std::cerr << "pkgsetup-cli: no configuration file " << Message(config) << '\n';
        return kExitUsage;
      }
    }
    PackageList packages;
    try {
      ReadPackageList(ini, folder, packages);
    } catch (const ProfileError& e) {
      std::cerr << "pkgsetup-cli: " << Message(e.what()) << '\n';
      return kExitUsage;
    }

    InstallLog log([](const std::string& line) { std::cout << line << std::endl; });
    RunHooks hooks;
    hooks.is_chosen = [&](TIdeVersion v) { return chosen.count(v) != 0; };
    hooks.show_message = [](const std::string& text) {
      std::cout << "Message: " << text << std::endl;
    };
    const bool ok = RunInstallation(host, packages, &log, hooks);
    // A signal that came after the last wait still ends the program as that signal would.
    if (const int s = StopSignal(); s != 0) return RunInterrupted(s).exit_status();
    return ok ? kExitOk : kExitFailed;
  } catch (const RunInterrupted& e) {
    std::cout.flush();
    return e.exit_status();
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "pkgsetup-cli: " << Message(e.what()) << '\n';
    return kExitFailed;
  }
}
