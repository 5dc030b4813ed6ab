# The hand frame record: defaults and its travel through queued signals.
orv_gtest(NAME device_snapshot_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshot_test.cpp
  LIBS orv_test_support orv_device Qt6::Core)
