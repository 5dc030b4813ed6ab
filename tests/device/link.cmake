orv_gtest(NAME device_glovelink_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glovelink_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ScriptedPort.h
  LIBS orv_device_internal)
# The same functions against the in-process simulated glove (real clock).
orv_gtest(NAME device_glovelink_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glovelink_sim_test.cpp
  LIBS orv_test_support orv_device_internal orv_glovesim_qt)
