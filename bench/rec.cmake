# orv-bench-record: CSV rows and BVH frames written per second.
add_executable(orv-bench-record ${CMAKE_CURRENT_LIST_DIR}/rec_bench.cpp)
target_link_libraries(orv-bench-record PRIVATE orv_output orv_warnings)
target_include_directories(orv-bench-record PRIVATE ${CMAKE_CURRENT_LIST_DIR})
