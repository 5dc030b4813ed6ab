# Take capture buffer and the take archive writer; numpy reads an archive too.
orv_gtest(NAME take_archive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/take_archive_test.cpp
  LIBS orv_device)

add_executable(take_npz_fixture ${CMAKE_CURRENT_LIST_DIR}/take_npz_fixture.cpp)
target_link_libraries(take_npz_fixture PRIVATE orv_device orv_warnings)
set_target_properties(take_npz_fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)

# The Debian interpreter carries python3-numpy; a python3 earlier on PATH may not.
find_program(ORV_NUMPY_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ORV_NUMPY_PYTHON)
  find_program(ORV_NUMPY_PYTHON NAMES python3)
endif()
if(ORV_NUMPY_PYTHON)
  add_test(NAME take_npz_numpy_read
    COMMAND ${ORV_NUMPY_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/read_take_npz.py $<TARGET_FILE:take_npz_fixture>)
  set_tests_properties(take_npz_numpy_read PROPERTIES ENVIRONMENT "ORV_BIN_DIR=${ORV_BIN_DIR}")
endif()

orv_gtest(NAME capture_buffer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_buffer_test.cpp
  LIBS orv_device)
