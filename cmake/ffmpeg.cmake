# Which FFmpeg the kit links, decided here and nowhere else. Code that calls FFmpeg links the
# interface target mp_libav (libavformat, libavcodec, libavutil and what they need); code that
# only needs FFmpeg's types, mp_libav_headers.
#
# By default that is the kit's own FFmpeg: Debian's source of the installed version, built once
# per machine by scripts/build-ffmpeg.sh, static with hidden symbols. It starts in a millisecond,
# where the system's shared FFmpeg loads some 130 libraries first. MEDIAPROBE_SYSTEM_FFMPEG=ON
# links the system's shared FFmpeg instead, for distribution packagers. MEDIAPROBE_FFMPEG_PREFIX
# names an already installed static FFmpeg (built by that script) and skips the script.
option(MEDIAPROBE_SYSTEM_FFMPEG "Link the system's shared FFmpeg instead of the kit's own" OFF)
set(MEDIAPROBE_FFMPEG_PREFIX "" CACHE PATH "A static FFmpeg made by scripts/build-ffmpeg.sh")

# The kit's static FFmpeg: imported archives, in link order, with what they need.
set(MP_LIBAV_ARCHIVES avformat avcodec swresample avutil)
function(mp_use_kit_ffmpeg)
  set(prefix "${MEDIAPROBE_FFMPEG_PREFIX}")
  if(NOT prefix)
    # Progress and the expected duration go to stderr as the script runs; stdout is the prefix.
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-ffmpeg.sh"
      OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "scripts/build-ffmpeg.sh failed (see above). "
        "-DMEDIAPROBE_SYSTEM_FFMPEG=ON builds on the system's shared FFmpeg instead.")
    endif()
  endif()
  foreach(lib ${MP_LIBAV_ARCHIVES})
    if(NOT EXISTS "${prefix}/lib/lib${lib}.a")
      message(FATAL_ERROR "No static lib${lib} in ${prefix}")
    endif()
  endforeach()

  # What the archives need from the system (libdav1d, libzvbi, libz, libm, threads), as the
  # static build's own pkg-config files say.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig"
    "${PKG_CONFIG_EXECUTABLE}" --static --libs-only-l libavformat
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config cannot read the static FFmpeg in ${prefix}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags INCLUDE REGEX "^-l")
  set(system_libs)
  foreach(flag ${flags})
    string(REGEX REPLACE "^-l" "" name "${flag}")
    if(NOT name IN_LIST MP_LIBAV_ARCHIVES)
      list(APPEND system_libs "${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES system_libs)
  list(REMOVE_ITEM system_libs pthread)
  # libdav1d and libzvbi (with its libpng) are opened when an AV1 or teletext decoder is, zlib
  # when FFmpeg first inflates: backends/ffmpeg/codec_libs_on_demand.cpp stands in for them at
  # the link.
  set(on_demand dav1d zvbi png png16 z)
  if(system_libs MATCHES "(^|;)(dav1d|zvbi)(;|$)")
    list(REMOVE_ITEM system_libs ${on_demand})
    add_library(mp_codec_libs STATIC "${PROJECT_SOURCE_DIR}/backends/ffmpeg/codec_libs_on_demand.cpp")
    target_link_libraries(mp_codec_libs PRIVATE ${CMAKE_DL_LIBS})
    list(PREPEND system_libs mp_codec_libs ${CMAKE_DL_LIBS})
  endif()

  # Each archive links the one after it in MP_LIBAV_ARCHIVES, as a static link needs; the last
  # one links the system's libraries.
  set(previous ${system_libs} Threads::Threads)
  set(reversed ${MP_LIBAV_ARCHIVES})
  list(REVERSE reversed)
  foreach(lib ${reversed})
    add_library(mp_libav_${lib} STATIC IMPORTED)
    set_target_properties(mp_libav_${lib} PROPERTIES
      IMPORTED_LOCATION "${prefix}/lib/lib${lib}.a"
      INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include"
      INTERFACE_LINK_LIBRARIES "${previous}")
    set(previous mp_libav_${lib})
  endforeach()
  # A program with MP_SHARED_FFMPEG set links the system's shared FFmpeg instead, the same
  # version: the kit's is built from its source. The demo window does, as it holds the layers
  # and the library already carries the kit's copy.
  pkg_check_modules(MP_SHARED_LIBAV QUIET IMPORTED_TARGET libavformat libavcodec libavutil)
  set(shared_ffmpeg "$<BOOL:$<TARGET_PROPERTY:MP_SHARED_FFMPEG>>")
  if(MP_SHARED_LIBAV_FOUND)
    target_link_libraries(mp_libav INTERFACE
      "$<IF:${shared_ffmpeg},PkgConfig::MP_SHARED_LIBAV,${previous}>")
  else()
    target_link_libraries(mp_libav INTERFACE ${previous})
  endif()
  target_include_directories(mp_libav_headers SYSTEM INTERFACE "${prefix}/include")
  # FFmpeg is compiled with hidden visibility already; this keeps its names out of any shared
  # object's export table even if one of them were not.
  set(archives ${MP_LIBAV_ARCHIVES} mp_codec_libs)
  list(TRANSFORM archives REPLACE "(.+)" "lib\\1.a")
  string(JOIN ":" archives ${archives})
  target_link_options(mp_libav INTERFACE "$<$<NOT:${shared_ffmpeg}>:LINKER:--exclude-libs,${archives}>")
  message(STATUS "FFmpeg: the kit's static build in ${prefix}")
endfunction()

add_library(mp_libav INTERFACE)
# FFmpeg's headers alone, for code that declares FFmpeg's types but calls no function of the
# FFmpeg linked here: backends/devices opens the machine's own libavcodec at run time. The
# kit's headers serve for that too: they come from the source of the very version installed.
add_library(mp_libav_headers INTERFACE)

if(MEDIAPROBE_SYSTEM_FFMPEG)
  pkg_check_modules(MP_SYSTEM_LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
  target_link_libraries(mp_libav INTERFACE PkgConfig::MP_SYSTEM_LIBAV)
  target_include_directories(mp_libav_headers INTERFACE ${MP_SYSTEM_LIBAV_INCLUDE_DIRS})
  message(STATUS "FFmpeg: the system's shared libraries ${MP_SYSTEM_LIBAV_libavcodec_VERSION}")
else()
  mp_use_kit_ffmpeg()
endif()


# mp_check_ffmpeg_linkage(TARGET...): a test that none of the targets exports a name of FFmpeg
# and, on the kit's FFmpeg, that none of them needs a shared FFmpeg library; where they carry
# their own C++ run-time library (mp_fast_start), that none of them loads libstdc++.
function(mp_check_ffmpeg_linkage)
  if(NOT MP_BUILD_TESTS)
    return()
  endif()
  set(files)
  foreach(target ${ARGN})
    if(TARGET ${target})
      list(APPEND files "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  string(JOIN "|" files ${files})
  if(MEDIAPROBE_SYSTEM_FFMPEG)
    set(kit OFF)
  else()
    set(kit ON)
  endif()
  add_test(NAME ffmpeg_linkage COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DOBJDUMP=${CMAKE_OBJDUMP}
    -DKIT=${kit} -DOWN_CXX=${MP_OWN_CXX_RUNTIME} "-DFILES=${files}" -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_ffmpeg_linkage.cmake)
endfunction()
