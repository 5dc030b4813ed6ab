# The shared whole-file save and every device-side saver on a full disk.
orv_gtest(NAME atomic_write_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/atomic_write_test.cpp
  LIBS orv_device_internal orv_test_support)
