# The run page's extension tab, offscreen, over a controller fed by orvelle-pico-sim.
orv_qtest(NAME orv_ui_extension_tab_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/extension_tab_test.cpp
  LIBS orv_test_support orv_ui_internal LABELS ui)
target_include_directories(orv_ui_extension_tab_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tracking)
add_dependencies(orv_ui_extension_tab_test orvelle-pico-sim)
