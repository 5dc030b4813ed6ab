# The main window and its widgets: single widgets and pure pieces offscreen;
# the window with the real controller against two simulated gloves; the
# screenshots, taken under a display when there is one (xvfb-run), else
# offscreen, kept in tests/screenshots of the build.
if(TARGET orv_ui)
  orv_gtest(NAME ui_units_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_units_test.cpp
    LIBS orv_ui Qt6::Test
    LABELS ui)
  target_include_directories(ui_units_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools)
endif()
if(TARGET orv_ui)
  orv_gtest(NAME ui_window_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_window_test.cpp
    LIBS orv_ui Qt6::Test
    LABELS ui)
  target_include_directories(ui_window_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/mlp)
endif()
