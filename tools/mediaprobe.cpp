// mediaprobe, the program: the commands are in libmediaprobe.so (tools/mediaprobe_main.cpp).
extern "C" int mediaprobe_tool_main(int argc, char** argv);

int main(int argc, char** argv) {
  return mediaprobe_tool_main(argc, argv);
}
