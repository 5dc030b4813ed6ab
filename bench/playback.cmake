# orv-bench-playback: opening a one-hour CSV session, seeks and steps backward.
add_executable(orv-bench-playback ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp)
target_link_libraries(orv-bench-playback PRIVATE orv_output orv_warnings)
target_include_directories(orv-bench-playback PRIVATE ${CMAKE_CURRENT_LIST_DIR})
