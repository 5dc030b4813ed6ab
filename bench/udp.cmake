# Paced UDP sender: tick interval error, send rate and send-thread CPU at 180 and 240 Hz.
add_executable(orv-bench-paced ${CMAKE_CURRENT_LIST_DIR}/udp_paced_bench.cpp)
target_link_libraries(orv-bench-paced PRIVATE orv_output Qt6::Network orv_warnings)
