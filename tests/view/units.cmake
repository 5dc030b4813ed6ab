orv_gtest(NAME view_units_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/units_test.cpp
  LIBS orv_view_internal orv_glovesim)
