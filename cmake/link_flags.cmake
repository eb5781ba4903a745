# How the kit's programs and libraries are linked, for a start near that of a static program.
include(CheckLinkerFlag)

# Relative relocations packed (DT_RELR, read by glibc 2.36 and later): some 20,000 of them in a
# program with FFmpeg inside, 490 kB of table read at every start as 8 kB.
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" MP_LINKER_PACKS_RELOCATIONS)
if(MP_LINKER_PACKS_RELOCATIONS)
  add_link_options("LINKER:-z,pack-relative-relocs")
endif()

# mp_fast_start(TARGET): a program or libmediaprobe.so that carries its own C++ run-time library,
# which then need not be loaded and bound at start: libstdc++ binds some 1,700 names of its own
# when it is loaded, about a third of `mediaprobe --version`. Its names stay inside (a program
# that links the library keeps its own run-time library), except the library's allocation
# functions (platform/operator_new.cpp), so that a process allocates and frees through one of
# each. The unwinder (libgcc_s) stays shared, one for the whole process. Only where nothing of
# the system's loaded beside it is written in C++ (the system's shared FFmpeg brings libx265,
# libopenmpt: they load libstdc++ anyway); not under the sanitizers, whose run-time expects the
# shared one.
set(MP_OWN_CXX_RUNTIME OFF)
if(NOT MP_SANITIZE AND NOT MP_FUZZ AND NOT MEDIAPROBE_SYSTEM_FFMPEG
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(MP_OWN_CXX_RUNTIME ON)
endif()
function(mp_fast_start target)
  if(MP_OWN_CXX_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ LINKER:--exclude-libs,libstdc++.a)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/operator_new.cpp)
    endif()
  endif()
endfunction()
