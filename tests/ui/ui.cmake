# The main window and its widgets: single widgets and pure pieces offscreen;
# the window with the real controller against two simulated gloves; the
# screenshots, taken under a display when there is one (xvfb-run), else
# offscreen, kept in tests/screenshots of the build.
orv_gtest(NAME ui_units_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_units_test.cpp
  LIBS orv_test_support orv_ui_internal Qt6::Test
  LABELS ui)
orv_gtest(NAME ui_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_window_test.cpp
  LIBS orv_test_support orv_ui_internal Qt6::Test
  LABELS ui)
add_dependencies(ui_window_test orvelle-devpass)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/mlp)
# Against simulated gloves; under a display it also grabs the screenshots.
add_executable(ui_flow_test ${CMAKE_CURRENT_LIST_DIR}/ui_flow_test.cpp)
target_link_libraries(ui_flow_test PRIVATE orv_test_support orv_ui_internal Qt6::Test GTest::gtest orv_warnings)
set_target_properties(ui_flow_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
add_dependencies(ui_flow_test orvelle-glove-sim)
add_test(NAME ui_flow_test COMMAND ui_flow_test)
set_tests_properties(ui_flow_test PROPERTIES LABELS "ui;app" TIMEOUT 240
  ENVIRONMENT "ORV_BIN_DIR=${ORV_BIN_DIR};ORV_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/tests/screenshots")
# The output dialog's rate and port edits against a real controller, offscreen.
orv_gtest(NAME ui_output_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/output_dialog_test.cpp
  LIBS orv_test_support orv_ui_internal Qt6::Test
  LABELS ui)
# The window maximised at a laptop's and a desktop's screen size, each on a
# display of its own under a window manager; screenshots of every tab, page
# and dialog in tests/screenshots/<size>.
add_executable(ui_layout_test ${CMAKE_CURRENT_LIST_DIR}/ui_layout_test.cpp)
target_link_libraries(ui_layout_test PRIVATE orv_test_support orv_ui_internal Qt6::Test GTest::gtest orv_warnings)
set_target_properties(ui_layout_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
add_dependencies(ui_layout_test orvelle-glove-sim)
foreach(size 1280x720 1920x1080)
  add_test(NAME ui_layout_${size}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/at_screen.sh ${size} $<TARGET_FILE:ui_layout_test>)
  # One at a time: two xvfb-run -a starting together can pick the same display.
  set_tests_properties(ui_layout_${size} PROPERTIES LABELS "ui;app" TIMEOUT 180 RESOURCE_LOCK orv_own_display
    ENVIRONMENT "ORV_BIN_DIR=${ORV_BIN_DIR};ORV_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/tests/screenshots")
endforeach()
orv_gtest(NAME ui_look_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_look_test.cpp
  LIBS orv_test_support orv_ui_internal Qt6::Test
  LABELS ui)
orv_gtest(NAME ui_runpage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_runpage_test.cpp
  LIBS orv_test_support orv_ui_internal Qt6::Test
  LABELS ui)
