# Needs a display with OpenGL 3.3 (xvfb-run); skips itself without one.
add_executable(view_render_test ${CMAKE_CURRENT_LIST_DIR}/render_test.cpp)
target_link_libraries(view_render_test PRIVATE orv_test_support orv_view_internal orv_glovesim GTest::gtest GTest::gtest_main orv_warnings)
_orv_tsan_hooks(view_render_test)
set_target_properties(view_render_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
add_test(NAME view_render_test COMMAND view_render_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set_tests_properties(view_render_test PROPERTIES LABELS gl
  ENVIRONMENT "ORV_BIN_DIR=${ORV_BIN_DIR}")
# Test programs find the generated model files beside them, as the program does.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
file(CREATE_LINK ${ORV_BIN_DIR}/web ${CMAKE_BINARY_DIR}/tests/bin/web SYMBOLIC)
