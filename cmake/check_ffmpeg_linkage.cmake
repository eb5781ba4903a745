# Run as a test: cmake -DNM=... -DOBJDUMP=... -DKIT=ON|OFF -DOWN_CXX=ON|OFF -DFILES="a|b"
#   -P check_ffmpeg_linkage.cmake
# Fails when one of FILES exports a name of FFmpeg or of the libraries it links (a host program
# that links its own FFmpeg would get ours instead, or the other way round), and, with the kit's
# FFmpeg (KIT=ON), when one of them still loads a shared FFmpeg library, or libdav1d, libzvbi,
# libpng or zlib, which it opens when a stream needs them. Either way, none of them
# may load libgsf and GLib, libcurl, libdvdread or libsqlite3 at start, nor export libcurl's or
# SQLite's names: structured storage opens libgsf on first use, as it brings libxml2 and ICU along,
# remote names open libcurl, which brings some thirty libraries (TLS, Kerberos, LDAP), DVDs open
# libdvdread and catalogues libsqlite3; any of them would add to the start-up time of every run.
# With OWN_CXX=ON (the library carries its C++ run-time library) none of them may load libstdc++,
# and the library exports its allocation functions, so that a program that links it allocates
# and frees through one operator new and delete.
cmake_minimum_required(VERSION 3.25)
set(ffmpeg_names "^(av|avio|avformat|avcodec|avutil|avpriv|avsubtitle|ff|swr|sws|dav1d|vbi|curl|sqlite3)_")

string(REPLACE "|" ";" FILES "${FILES}")
foreach(file ${FILES})
  execute_process(COMMAND "${NM}" -D --defined-only "${file}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  # A program exports nothing and nm says so; a library that exports nothing is a broken one.
  if(NOT status EQUAL 0 AND NOT err MATCHES "no symbols")
    message(FATAL_ERROR "nm cannot read ${file}: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${out}")
  set(exported)
  set(leaked)
  foreach(line ${lines})
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND exported "${name}")
    if(name MATCHES "${ffmpeg_names}")
      list(APPEND leaked "${name}")
    endif()
  endforeach()
  if(file MATCHES "\\.so" AND NOT "Register" IN_LIST exported)
    message(FATAL_ERROR "${file}: its export table does not hold Register; nothing was checked")
  endif()
  if(leaked)
    list(LENGTH leaked count)
    list(SUBLIST leaked 0 10 some)
    message(FATAL_ERROR "${file} exports ${count} names of FFmpeg, such as ${some}")
  endif()

  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE out RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT out MATCHES "NEEDED")
    message(FATAL_ERROR "objdump cannot read the libraries that ${file} needs")
  endif()
  string(REGEX MATCHALL "NEEDED +lib(gsf|glib|gobject|gio|xml2|icu|curl|dvdread|sqlite3)[^\n]*" eager "${out}")
  if(eager)
    message(FATAL_ERROR
      "${file} loads at every start what only compound files, remote names, DVDs or catalogues need: ${eager}")
  endif()
  if(OWN_CXX)
    string(REGEX MATCHALL "NEEDED +libstdc[^\n]*" cxx "${out}")
    if(cxx)
      message(FATAL_ERROR "${file} carries its own C++ run-time library but loads ${cxx}")
    endif()
    if(file MATCHES "\\.so" AND NOT ("_Znwm" IN_LIST exported AND "_ZdlPv" IN_LIST exported))
      message(FATAL_ERROR "${file} carries its own C++ run-time library but hides operator new")
    endif()
  endif()
  if(KIT)
    string(REGEX MATCHALL "NEEDED +lib(av|sw|postproc)[a-z]*\\.so[^\n]*" shared "${out}")
    if(shared)
      message(FATAL_ERROR "${file} is built on the kit's FFmpeg but needs ${shared}")
    endif()
    # Nor the libraries that the kit's FFmpeg opens when a stream needs them.
    string(REGEX MATCHALL "NEEDED +lib(dav1d|zvbi|png|z)\\.so[^\n]*" eager "${out}")
    if(eager)
      message(FATAL_ERROR "${file} loads at every start what only some streams need: ${eager}")
    endif()
  endif()
  message(STATUS "${file}: no FFmpeg name exported, nothing heavy loaded at start")
endforeach()
