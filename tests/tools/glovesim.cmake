# The simulated glove: engine, options and writer in-process; the QIODevice
# adapter; and the executable on a real pseudo-terminal.
orv_gtest(NAME glovesim_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glovesim_engine_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/glovesim_faults_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/glovesim_parts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/glovesim_hand_test.cpp
  LIBS orv_glovesim_internal
  LABELS tools)
orv_gtest(NAME glovesim_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glovesim_device_test.cpp
  LIBS orv_test_support orv_glovesim_qt orv_glovesim_internal
  LABELS tools)
orv_gtest(NAME glovesim_pty_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glovesim_pty_test.cpp
  LIBS orv_test_support orv_glovesim_internal
  LABELS tools)
add_dependencies(glovesim_pty_test orvelle-glove-sim)
