orv_gtest(NAME view_publisher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/publisher_test.cpp
  LIBS orv_test_support orv_view)
