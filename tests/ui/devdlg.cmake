# The developer configuration dialog over a real controller, offscreen: the
# interference tab, the tracker tab against the OpenVR test double, the
# model-hand tab and the password gate in front of the dialog.
orv_gtest(NAME ui_devdlg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devdlg_test.cpp
  LIBS orv_test_support orv_ui_internal Qt6::Test ${CMAKE_DL_LIBS}
  LABELS ui)
target_include_directories(ui_devdlg_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tracking/openvr_double)
target_compile_definitions(ui_devdlg_test PRIVATE ORV_OPENVR_DOUBLE_DIR="${CMAKE_BINARY_DIR}/tests/openvr_double")
add_dependencies(ui_devdlg_test orv_openvr_double_full)
