orv_gtest(NAME hand_ik_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hand_ik_test.cpp
  LIBS hand_ik orv_handmodel)

orv_gtest(NAME hand_ik_coupling_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hand_ik_coupling_test.cpp
  LIBS hand_ik orv_handmodel)
