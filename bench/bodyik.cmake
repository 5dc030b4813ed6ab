# orv-bench-bodyik: one body IK step (payloads, solve, joint table, motion frame) in µs.
add_executable(orv-bench-bodyik ${CMAKE_CURRENT_LIST_DIR}/bodyik_bench.cpp)
target_link_libraries(orv-bench-bodyik PRIVATE orv_tracking orv_picosim orv_warnings)
