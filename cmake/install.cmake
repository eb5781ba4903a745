# What `cmake --install` and `cpack -G DEB` put on a machine: libmediaprobe.so with its SONAME,
# the public headers under include/mediaprobe (by the same paths as in the tree), the programs,
# the CMake package (target mediaprobe::mediaprobe), mediaprobe.pc and the manual pages.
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
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mediaprobe/${dir})
endforeach()

target_include_directories(mediaprobe INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/mediaprobe>)
target_compile_features(mediaprobe INTERFACE cxx_std_20)
install(TARGETS mediaprobe EXPORT mediaprobeTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT mediaprobeTargets NAMESPACE mediaprobe::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mediaprobe)
configure_package_config_file(cmake/mediaprobeConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/mediaprobeConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mediaprobe)
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/mediaprobeConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/mediaprobeConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/mediaprobeConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/mediaprobe)

# mediaprobe.pc finds its prefix from where it lies, so that the tree may be installed under
# any prefix (cmake --install --prefix) or moved.
string(REGEX REPLACE "[^/]+" ".." MP_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(cmake/mediaprobe.pc.in ${CMAKE_BINARY_DIR}/mediaprobe.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/mediaprobe.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(program mediaprobe_tool probeview pkgsetup pkgsetup-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Manual pages, compressed as Debian keeps them (-n: no name or time in the header, so that
# the package is the same on every build).
find_program(MP_GZIP gzip REQUIRED)
set(mp_man_pages)
foreach(page tools/mediaprobe.1 installer/pkgsetup-cli.1)
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${MP_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${page} > ${CMAKE_BINARY_DIR}/man/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
  list(APPEND mp_man_pages ${CMAKE_BINARY_DIR}/man/${name}.gz)
endforeach()
add_custom_target(mp_man_pages ALL DEPENDS ${mp_man_pages})
install(FILES ${mp_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The Debian package: scripts/package.sh.
set(CPACK_PACKAGE_NAME mediaprobe)
set(CPACK_PACKAGE_VENDOR "Kestrova")
set(CPACK_PACKAGE_CONTACT "mediaprobe developers <mediaprobe@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "media information kit: what media files and DVD volumes hold")
set(CPACK_PACKAGE_DESCRIPTION
    "libmediaprobe reports the container, streams, codecs, geometry and durations of media\n"
    "files, reads the titles of DVD-Video volumes, lists the machine's codecs, filters and\n"
    "devices and tells whether a file plays. With the mediaprobe tool, the headers, a CMake\n"
    "package and a pkg-config file, and the pkgsetup installer for Delphi IDEs under Wine.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The package holds release binaries; debugging information stays in the build.
set(CPACK_STRIP_FILES TRUE)
# The shared libraries it links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkgsetup compiles through Wine; the rest works without it.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
# Libraries opened on first use, which dpkg-shlibdeps cannot see: libgsf for compound (graph)
# files, which the kit needs; the machine's own libavcodec, which only lists its encoders.
function(mp_deb_owner file out)
  execute_process(COMMAND dpkg-query -S "*/${file}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE rc ERROR_QUIET)
  set(${out} "" PARENT_SCOPE)
  if(rc EQUAL 0 AND owner MATCHES "^([^:, ]+)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()
mp_deb_owner(${MP_LIBGSF_SONAME} mp_gsf_package)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${mp_gsf_package})
# AV1's and teletext's decoders, opened when a stream needs one (codec_libs_on_demand.cpp).
if(TARGET mp_codec_libs)
  foreach(file libdav1d.so.6 libzvbi.so.0)
    mp_deb_owner(${file} owner)
    if(owner)
      string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${owner}")
    endif()
  endforeach()
endif()
pkg_check_modules(MP_MACHINE_AVCODEC QUIET libavcodec)
if(MP_MACHINE_AVCODEC_VERSION MATCHES "^([0-9]+)")
  mp_deb_owner(libavcodec.so.${CMAKE_MATCH_1} mp_avcodec_package)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ${mp_avcodec_package})
endif()
# The Python package (python/) goes into a package of its own beside it, python3-mediaprobe, as
# Debian ships the Python side of a library; the kit's package needs no Python.
if(TARGET mp_python)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME mediaprobe)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-mediaprobe)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  # Each package's text below the summary line, which CPack gives both.
  set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
      "The Python package mediaprobe: probe() reports what a media file holds, probe_many()\n"
      "probes catalogues on the kit's worker processes, and mediaprobe.dask spreads them over a\n"
      "Dask cluster.")
  string(REPLACE ";" "" CPACK_COMPONENT_PYTHON_DESCRIPTION "${CPACK_COMPONENT_PYTHON_DESCRIPTION}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "")
  # Built for one version of the interpreter; everything else it links comes with mediaprobe,
  # whose library it loads, so no scan of its libraries is needed.
  get_target_property(mp_py_version mp_python MP_PYTHON_VERSION)
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1" mp_py_major ${mp_py_version})
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" mp_py_minor ${mp_py_version})
  math(EXPR mp_py_next "${mp_py_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "mediaprobe (= ${PROJECT_VERSION}), \
python3 (>= ${mp_py_version}~), python3 (<< ${mp_py_major}.${mp_py_next})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-dask, python3-distributed, python3-pandas")
endif()
include(CPack)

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
  add_test(NAME debian_package COMMAND ${PROJECT_SOURCE_DIR}/tests/install/package_test.sh
           ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(debian_package PROPERTIES TIMEOUT 300)
endif()
