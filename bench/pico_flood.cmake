# orv-bench-pico-flood: one headset poll's cost while a loopback sender floods the port.
add_executable(orv-bench-pico-flood ${CMAKE_CURRENT_LIST_DIR}/pico_flood_bench.cpp)
target_link_libraries(orv-bench-pico-flood PRIVATE orv_tracking orv_picosim Qt6::Network orv_warnings)
