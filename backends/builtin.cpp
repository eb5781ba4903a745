#include "backends/builtin.h"

#include <mutex>

namespace mp {

void RegisterBuiltinClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Each back end adds its registration call here.
  });
}

}  // namespace mp
