orv_gtest(NAME handmodel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/handmodel_test.cpp
  LIBS orv_handmodel)
