# Guided calibration: the step tables, the calibration library stand-in, the
# solver worker, the bone-length and heading-trim editor against profiles in
# a temporary data root, and a whole calibration against simulated gloves.
orv_gtest(NAME calib_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calib_e2e_test.cpp
  LIBS orv_app orv_handmodel orv_test_support)
add_dependencies(calib_e2e_test orvelle-glove-sim)
orv_gtest(NAME calib_solver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calib_solver_test.cpp
  LIBS orv_calib_internal orv_glovesim)
orv_gtest(NAME calib_controller_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calib_controller_test.cpp
  LIBS orv_app orv_calib hand_calib orv_test_support)
add_dependencies(calib_controller_test orvelle-glove-sim)
# The take reader is private to the shared library: built into its test.
orv_gtest(NAME calib_take_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/take_reader_test.cpp ${CMAKE_SOURCE_DIR}/platform/hand_calib/TakeReader.cpp
  LIBS hand_calib_internal orv_device orv_glovewire)
orv_gtest(NAME calib_gesture_source_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gesture_source_test.cpp
  LIBS orv_glovesim_internal)
orv_gtest(NAME orv_bone_trim_editor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bone_trim_editor_test.cpp
  LIBS orv_calib)
# Across sessions: a scripted calibration of a simulated glove with a hand of
# its own, then a new session on the saved profile (the guided steps take
# about a minute of wall time).
orv_gtest(NAME calib_sessions_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calib_sessions_e2e_test.cpp
  LIBS orv_app orv_test_support)
add_dependencies(calib_sessions_e2e_test orvelle-glove-sim)
# The finger fits' damping loop, header only.
orv_gtest(NAME calib_damped_descent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/damped_descent_test.cpp
  LIBS hand_calib_internal)
