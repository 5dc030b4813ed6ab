# Calibration widgets: the guide dialog with the pictures the build draws and
# the calibration tab.
orv_gtest(NAME calib_widgets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calib_widgets_test.cpp
  LIBS orv_ui_internal orv_test_support)
add_dependencies(calib_widgets_test calib_guide_pictures)
