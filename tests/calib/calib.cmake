# Calibration: the bone-length and heading-trim editor against profiles in a
# temporary data root.
orv_gtest(NAME orv_bone_trim_editor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bone_trim_editor_test.cpp
  LIBS orv_calib)
