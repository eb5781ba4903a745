# What `cmake --install` puts on a machine: libmediaprobe.so with its SONAME, the public headers
# under include/mediaprobe (by the same paths as in the tree), the programs, the CMake package
# (target mediaprobe::mediaprobe), mediaprobe.pc, the manual pages, the bash completion and the
# demo's menu entry. Each rule names its component, one for each Debian package that
# scripts/package.sh makes: lib, dev, tool, probeview, pkgsetup and python (python/).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers an application includes. Whatever they include from the tree is installed with
# them; a back end's header (FFmpeg, libdvdread, libgsf, Qt) among them stops the configuration,
# since an application must build without those.
set(MP_PUBLIC_HEADER_ROOTS
    videoinfom/videoinfom.h
    videoinfom/file_probe.h
    videoinfom/info_record.h
    videoinfom/package.h
    videoinfom/languages.h
    backends/builtin.h
    qx_ds_adds_for_info/fourcc.h
    qx_ds_adds_for_info/media_type.h
    qx_ds_adds_for_info/media_description.h
    qx_ds_adds_for_info/filter_lists.h
    qx_ds_adds_for_info/graph_files.h
    platform/com/storage.h
    qx_ds_adds_for_info/sys_dev_enum.h
    qx_ds_adds_for_info/property_pages.h
    platform/com/dialogs.h
    platform/dshow/dshow.h)

function(mp_public_header_closure out)
  set(seen)
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue header)
    if(header IN_LIST seen)
      continue()
    endif()
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "public header ${header} is not in the tree")
    endif()
    list(APPEND seen ${header})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/${header})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line ${includes})
      if(line MATCHES "include[ \t]*\"([^\"]+)\"")
        list(APPEND queue ${CMAKE_MATCH_1})
      elseif(line MATCHES "include[ \t]*<((libav|libsw|dvdread/|gsf|Q[A-Za-z])[^>]*)>")
        message(FATAL_ERROR "public header ${header} includes <${CMAKE_MATCH_1}>")
      endif()
    endforeach()
  endwhile()
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

mp_public_header_closure(MP_PUBLIC_HEADERS ${MP_PUBLIC_HEADER_ROOTS})
foreach(header ${MP_PUBLIC_HEADERS})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mediaprobe/${dir} COMPONENT dev)
endforeach()

target_include_directories(mediaprobe INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/mediaprobe>)
target_compile_features(mediaprobe INTERFACE cxx_std_20)
install(TARGETS mediaprobe EXPORT mediaprobeTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(EXPORT mediaprobeTargets NAMESPACE mediaprobe::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mediaprobe COMPONENT dev)
configure_package_config_file(cmake/mediaprobeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/mediaprobeConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mediaprobe)
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/mediaprobeConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/mediaprobeConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/mediaprobeConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mediaprobe COMPONENT dev)

# mediaprobe.pc finds its prefix from where it lies, so that the tree may be installed under
# any prefix (cmake --install --prefix) or moved.
string(REGEX REPLACE "[^/]+" ".." MP_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(cmake/mediaprobe.pc.in ${CMAKE_BINARY_DIR}/mediaprobe.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/mediaprobe.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

# The tool finds the library beside it under any prefix (~/.local/bin, ~/.local/lib), and in
# the build tree (build/bin, build/lib) by the same path. Built with it from the start: a build
# path padded for the install's would end in an empty entry, which the loader takes for the
# current folder (a libc.so.6 in the folder a user runs the tool from would be loaded).
set_target_properties(mediaprobe_tool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}"
                                                 BUILD_WITH_INSTALL_RPATH ON)
foreach(entry mediaprobe_tool:tool probeview:probeview pkgsetup:pkgsetup pkgsetup-cli:pkgsetup)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 program)
  list(GET entry 1 component)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
endforeach()
install(FILES tools/mediaprobe.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME mediaprobe COMPONENT tool)
if(TARGET probeview)
  install(FILES demo/probeview.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT probeview)
  install(FILES demo/probeview.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          COMPONENT probeview)
endif()

# Manual pages, compressed as Debian keeps them (-n: no name or time in the header, so that
# the package is the same on every build).
find_program(MP_GZIP gzip REQUIRED)
set(mp_man_pages)
foreach(entry tools/mediaprobe.1:tool demo/probeview.1:probeview installer/pkgsetup.1:pkgsetup
              installer/pkgsetup-cli.1:pkgsetup)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 page)
  list(GET entry 1 component)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${MP_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${page} > ${CMAKE_BINARY_DIR}/man/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
  list(APPEND mp_man_pages ${CMAKE_BINARY_DIR}/man/${name}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${component})
endforeach()
add_custom_target(mp_man_pages ALL DEPENDS ${mp_man_pages})

# Libraries opened on first use, which dpkg-shlibdeps cannot see, for the Debian packages
# (scripts/package.sh reads them from build/debian-extra.txt): libgsf for compound (graph)
# files, which the library needs; the machine's own libavcodec, which only lists its encoders.
function(mp_deb_owner file out)
  execute_process(COMMAND dpkg-query -S "*/${file}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE rc ERROR_QUIET)
  set(${out} "" PARENT_SCOPE)
  if(rc EQUAL 0 AND owner MATCHES "^([^:, ]+)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()
mp_deb_owner(${MP_LIBGSF_SONAME} mp_gsf_package)
set(mp_avcodec_package "")
set(mp_lib_depends ${mp_gsf_package})
# AV1's and teletext's decoders, opened when a stream needs one, and zlib, when FFmpeg first
# inflates (codec_libs_on_demand.cpp).
if(TARGET mp_codec_libs)
  foreach(file libdav1d.so.6 libzvbi.so.0 libz.so.1)
    mp_deb_owner(${file} owner)
    if(owner)
      string(APPEND mp_lib_depends ", ${owner}")
    endif()
  endforeach()
endif()
# libcurl, opened on the first remote name (platform/io/libcurl_on_demand.cpp), libdvdread, on
# the first DVD (backends/dvd/libdvdread_on_demand.cpp), and libsqlite3, on the first catalogue
# (catalog/libsqlite3_on_demand.cpp).
foreach(file ${MP_LIBCURL_SONAME} ${MP_LIBDVDREAD_SONAME} ${MP_LIBSQLITE3_SONAME})
  mp_deb_owner(${file} owner)
  if(owner)
    string(APPEND mp_lib_depends ", ${owner}")
  endif()
endforeach()
pkg_check_modules(MP_MACHINE_AVCODEC QUIET libavcodec)
if(MP_MACHINE_AVCODEC_VERSION MATCHES "^([0-9]+)")
  mp_deb_owner(libavcodec.so.${CMAKE_MATCH_1} mp_avcodec_package)
endif()
set(mp_py_version "")
if(TARGET mp_python)
  get_target_property(mp_py_version mp_python MP_PYTHON_VERSION)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/debian-extra.txt
  "version=${PROJECT_VERSION}\nlib_depends=${mp_lib_depends}\n"
  "lib_recommends=${mp_avcodec_package}\npython=${mp_py_version}\n")

if(MP_BUILD_TESTS)
  # A sanitizer build's library needs its runtime in the program that loads it.
  set(mp_example_flags "")
  if(MP_SANITIZE)
    set(mp_example_flags "-fsanitize=address,undefined")
  endif()
  # It compiles every installed header on its own and the example twice: minutes on a busy
  # two-core machine.
  add_test(NAME install_and_build_example
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR}
            ${PROJECT_SOURCE_DIR} ${MP_TEST_MEDIA_DIR} ${CMAKE_CXX_COMPILER} "${mp_example_flags}")
  set_tests_properties(install_and_build_example PROPERTIES FIXTURES_REQUIRED media TIMEOUT 900)
endif()

if(MP_BUILD_TESTS)
  add_test(NAME man_page_mediaprobe COMMAND ${PROJECT_SOURCE_DIR}/tests/install/man_test.sh
           $<TARGET_FILE:mediaprobe_tool> ${PROJECT_SOURCE_DIR}/tools/mediaprobe.1)
  add_test(NAME man_page_pkgsetup_cli COMMAND ${PROJECT_SOURCE_DIR}/tests/install/man_test.sh
           $<TARGET_FILE:pkgsetup-cli> ${PROJECT_SOURCE_DIR}/installer/pkgsetup-cli.1)
endif()

if(MP_BUILD_TESTS AND NOT MP_SANITIZE)
  # A sanitizer build is for tests, not for packaging.
  add_test(NAME debian_packages COMMAND ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh
           ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(debian_packages PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()
