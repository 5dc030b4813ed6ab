# orv-bench-framepath: latency of a live frame from the controller's per-frame
# handler to the UDP datagram on loopback, with recording off, CSV and BVH.
add_executable(orv-bench-framepath ${CMAKE_CURRENT_LIST_DIR}/framepath_bench.cpp)
target_link_libraries(orv-bench-framepath PRIVATE orv_app orv_warnings)
