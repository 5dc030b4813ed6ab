orv_gtest(NAME device_glovelink_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glovelink_test.cpp ${CMAKE_CURRENT_LIST_DIR}/ScriptedPort.h
  LIBS orv_device)
