orv_gtest(NAME view_intake_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/intake_test.cpp
  LIBS orv_view_internal orv_glovesim)
