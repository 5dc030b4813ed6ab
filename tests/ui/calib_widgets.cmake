# Calibration widgets: the guide dialog with the pictures the build draws and
# the calibration tab.
orv_gtest(NAME calib_widgets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calib_widgets_test.cpp
  LIBS orv_ui_internal)
target_include_directories(calib_widgets_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
add_dependencies(calib_widgets_test calib_guide_pictures)
