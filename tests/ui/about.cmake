# The about dialog: its formats, tones and setters offscreen; its hardware
# road in the main window against two simulated gloves.
orv_gtest(NAME ui_about_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/about_dialog_test.cpp
  LIBS orv_test_support orv_ui_internal
  LABELS ui)
orv_gtest(NAME ui_about_road_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/about_road_test.cpp
  LIBS orv_test_support orv_ui_internal
  LABELS ui)
add_dependencies(ui_about_road_test orvelle-glove-sim)
