# Accuracy and cost of the hand signal: simulated measurements -> dipole fit ->
# IK, against the simulator's truth, at several noise levels.
add_executable(orv-bench-signal ${CMAKE_CURRENT_LIST_DIR}/signal_bench.cpp)
target_link_libraries(orv-bench-signal PRIVATE orv_device orv_glovesim orv_warnings)
