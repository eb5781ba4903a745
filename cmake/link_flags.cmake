# How the kit's programs and libraries are linked, for a start near that of a static program.
include(CheckLinkerFlag)

# Relative relocations packed (DT_RELR, read by glibc 2.36 and later): some 20,000 of them in a
# program with FFmpeg inside, 490 kB of table read at every start as 8 kB.
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" MP_LINKER_PACKS_RELOCATIONS)
if(MP_LINKER_PACKS_RELOCATIONS)
  add_link_options("LINKER:-z,pack-relative-relocs")
endif()

# mp_fast_start(TARGET): a program that carries its own C++ run-time library, which then need
# not be loaded and bound at start (two thirds of the loader's work for `mediaprobe --version`).
# Only for programs that load no C++ library of the system's (the system's shared FFmpeg
# brings some: libx265, libopenmpt); not under the sanitizers, whose run-time expects the
# shared one.
function(mp_fast_start target)
  if(NOT MP_SANITIZE AND NOT MP_FUZZ AND NOT MEDIAPROBE_SYSTEM_FFMPEG
     AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
