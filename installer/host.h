// What the installer works on: the Wine prefix, its HKEY_CURRENT_USER file and the program that
// runs Windows programs. Made once from the environment (or by a test) and passed by reference;
// used from one thread.
#pragma once

#include <functional>
#include <string>

#include "installer/user_registry.h"
#include "installer/wine_prefix.h"

namespace pkgsetup {

struct Host {
  Host(std::string prefix_dir, std::string registry_file)
      : prefix(prefix_dir), registry(std::move(registry_file), prefix_dir) {}

  // WINEPREFIX (default ~/.wine); PKGSETUP_REGISTRY names another registry file than the
  // prefix's user.reg; PKGSETUP_WINE another program than "wine".
  static Host FromEnvironment();

  // The window's message handling, called while the installer waits for a child or for Wine.
  void SetPump(std::function<void()> fn) {
    pump = fn;
    registry.pump = std::move(fn);
  }

  WinePrefix prefix;
  UserRegistry registry;
  std::string wine_program = "wine";
  std::function<void()> pump;
};

}  // namespace pkgsetup
