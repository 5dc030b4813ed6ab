# Needs a display with OpenGL 3.3 (xvfb-run); skips itself without one.
add_executable(view_shading_test ${CMAKE_CURRENT_LIST_DIR}/shading_test.cpp)
target_link_libraries(view_shading_test PRIVATE orv_test_support orv_view_internal GTest::gtest GTest::gtest_main orv_warnings)
_orv_tsan_hooks(view_shading_test)
set_target_properties(view_shading_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
add_test(NAME view_shading_test COMMAND view_shading_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set_tests_properties(view_shading_test PROPERTIES LABELS gl)
