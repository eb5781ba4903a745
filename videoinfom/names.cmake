# The naming tables: pure lookups over constant data, built into the component.
add_library(mp_names STATIC
  ${CMAKE_CURRENT_LIST_DIR}/container_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_type_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wave_format_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/languages.cpp)
target_link_libraries(mp_names PUBLIC mp_dshow)

mp_add_test(names_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/names_test.cpp LIBS mp_names)
