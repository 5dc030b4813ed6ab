orv_gtest(NAME device_paths_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/datapaths_test.cpp ${CMAKE_CURRENT_LIST_DIR}/userstore_test.cpp
  LIBS orv_test_support orv_device)
