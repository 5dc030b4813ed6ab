orv_gtest(NAME view_host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostview_test.cpp
  LIBS orv_test_support orv_view)
