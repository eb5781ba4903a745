# Where the test media are made (tests/media/make_media.sh) and found ($MP_TEST_MEDIA).
set(MP_TEST_MEDIA_DIR ${CMAKE_BINARY_DIR}/tests/media)

# mp_add_test(NAME [MEDIA] SOURCES... LIBS ...): one GoogleTest program, registered with CTest.
# MEDIA: its tests read the test media (made ones and the real-file corpus), so they run after
# the fixture that makes and fetches them; DVD: the same for the test discs.
function(mp_add_test name)
  cmake_parse_arguments(T "MEDIA;DVD" "" "SOURCES;LIBS" ${ARGN})
  if(NOT MP_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} mp_test_support GTest::gtest GTest::gtest_main)
  # The environment goes through env(1) as the test's launcher: gtest_discover_tests splits a
  # list-valued ENVIRONMENT property, so only its first variable would reach the test. LC_ALL:
  # what a test expects of text (numbers, sorted names) is the C locale's whatever the user's
  # locale is; the tests of locale behaviour set their own.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;LC_ALL=C.UTF-8;MP_BUILD_DIR=${CMAKE_BINARY_DIR};MP_SOURCE_DIR=${CMAKE_SOURCE_DIR};MP_TEST_MEDIA=${MP_TEST_MEDIA_DIR}")
  if(T_MEDIA)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES FIXTURES_REQUIRED media)
  elseif(T_DVD)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES FIXTURES_REQUIRED dvd)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
