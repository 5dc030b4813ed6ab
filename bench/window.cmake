# orv-bench-window: CPU per thread and paints per second of a two-glove
# session with the main window shown, view shown and hidden.
if(TARGET orv_ui AND TARGET orvelle-glove-sim)
  add_executable(orv-bench-window ${CMAKE_CURRENT_LIST_DIR}/window_cpu_bench.cpp)
  target_link_libraries(orv-bench-window PRIVATE orv_ui_internal orv_warnings)
  target_include_directories(orv-bench-window PRIVATE ${CMAKE_SOURCE_DIR}/tests/tools)
  add_dependencies(orv-bench-window orvelle-glove-sim)
endif()
