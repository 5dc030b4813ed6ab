# The view on a live session of two simulated gloves; needs xvfb-run.
add_executable(view_live_test ${CMAKE_CURRENT_LIST_DIR}/live_view_test.cpp)
target_link_libraries(view_live_test PRIVATE orv_test_support orv_app orv_view_internal GTest::gtest orv_warnings)
_orv_tsan_hooks(view_live_test)
set_target_properties(view_live_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
add_dependencies(view_live_test orvelle-glove-sim)
add_test(NAME view_live_test COMMAND view_live_test WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set_tests_properties(view_live_test PROPERTIES LABELS gl
  ENVIRONMENT "ORV_BIN_DIR=${ORV_BIN_DIR}")
