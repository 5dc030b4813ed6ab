# orv-bench-window: CPU per thread and paints per second of a two-glove
# session with the main window shown, view shown and hidden.
add_executable(orv-bench-window ${CMAKE_CURRENT_LIST_DIR}/window_cpu_bench.cpp)
# The simulated gloves come from the tests' support library.
target_link_libraries(orv-bench-window PRIVATE orv_ui_internal orv_test_support orv_warnings)
add_dependencies(orv-bench-window orvelle-glove-sim)
