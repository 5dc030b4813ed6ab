if(TARGET orv_glovesim)
  orv_gtest(NAME view_units_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/units_test.cpp
    LIBS orv_view orv_glovesim)
endif()
