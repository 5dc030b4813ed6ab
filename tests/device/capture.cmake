# Take capture buffer and the take archive writer; numpy reads an archive too.
orv_gtest(NAME take_archive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/take_archive_test.cpp
  LIBS orv_device_internal)

orv_test_tool(NAME take_npz_fixture SOURCES ${CMAKE_CURRENT_LIST_DIR}/take_npz_fixture.cpp LIBS orv_device_internal)
orv_pytest(NAME take_npz_numpy_read SCRIPT ${CMAKE_CURRENT_LIST_DIR}/read_take_npz.py
  ARGS $<TARGET_FILE:take_npz_fixture>)

orv_gtest(NAME capture_buffer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_buffer_test.cpp
  LIBS orv_device_internal)
