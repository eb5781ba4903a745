// Loads the built libmediaprobe.so as a host IDE would and calls its package entry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Package, RegisterPutsExactlyTheComponentOnItsPage) {
  void* lib = dlopen(MP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto reg = reinterpret_cast<void (*)()>(dlsym(lib, "Register"));
  auto count = reinterpret_cast<int (*)()>(dlsym(lib, "PaletteCount"));
  auto page = reinterpret_cast<const char* (*)(int)>(dlsym(lib, "PalettePage"));
  auto cls = reinterpret_cast<const char* (*)(int)>(dlsym(lib, "PaletteClassName"));
  ASSERT_TRUE(reg && count && page && cls);

  EXPECT_EQ(count(), 0);
  reg();
  ASSERT_EQ(count(), 1);
  EXPECT_EQ(std::string(page(0)), "Kestrova");
  EXPECT_EQ(std::string(cls(0)), "TQXVideoInfo");
  EXPECT_EQ(page(1), nullptr);

  // Internal names stay hidden: only what the package exports is visible.
  EXPECT_EQ(dlsym(lib, "_ZN19TQXVideoInfoWriter5VideoER12TQXVideoInfo"), nullptr);
  EXPECT_NE(dlsym(lib, "MediaProbeVersion"), nullptr);
  dlclose(lib);
}

}  // namespace
