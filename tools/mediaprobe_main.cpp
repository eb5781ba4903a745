// mediaprobe: the kit's command-line tool.
#include <cstdio>
#include <string>

#include "platform/vcl/classes.h"
#include "videoinfom/package.h"

int main(int argc, char** argv) {
  std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::printf("usage: mediaprobe [--version]\n");
    return 0;
  }
  std::printf("mediaprobe %s\n", MediaProbeVersion());
  Register();
  for (int i = 0; i < PaletteCount(); ++i)
    std::printf("palette: %s / %s\n", PalettePage(i), PaletteClassName(i));
  return 0;
}
