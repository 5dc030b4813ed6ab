# orv-bench-view: view costs (pose solve, frames per second, time to first hand).
add_executable(orv-bench-view ${CMAKE_CURRENT_LIST_DIR}/view_bench.cpp)
target_link_libraries(orv-bench-view PRIVATE orv_view_internal orv_glovesim orv_warnings)
set_target_properties(orv-bench-view PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORV_BIN_DIR})
