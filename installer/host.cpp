/*
 * Builds the Host from the environment, where an empty variable counts as unset and falls back to
 * a default.
 */
#include "installer/host.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace pkgsetup {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  // Reached only without HOME; "/" is the last resort when the user has no entry.
  if (passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

}  // namespace

Host Host::FromEnvironment() {
  std::string prefix = Env("WINEPREFIX");
  if (prefix.empty()) prefix = HomeDir() + "/.wine";
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // Read after trimming, so "/w/" gives "/w/user.reg".
  std::string registry = Env("PKGSETUP_REGISTRY");
  if (registry.empty()) registry = prefix + "/user.reg";
  Host host(prefix, registry);
  if (std::string wine = Env("PKGSETUP_WINE"); !wine.empty()) host.wine_program = wine;
  return host;
}

}  // namespace pkgsetup
