# mp_add_test(NAME SOURCES... LIBS ...): one GoogleTest program, registered with CTest.
function(mp_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT MP_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "MP_BUILD_DIR=${CMAKE_BINARY_DIR};MP_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
