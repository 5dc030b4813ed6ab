# The IK against the simulated glove's ground truth (needs the simulator's engine).
orv_gtest(NAME hand_ik_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hand_ik_sim_test.cpp
  LIBS hand_ik orv_handmodel orv_glovesim)
