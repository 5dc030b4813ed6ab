# The live hand path: sample bytes -> sensor runtime -> IK -> snapshot on one core.
add_executable(orv-bench-handpath ${CMAKE_CURRENT_LIST_DIR}/worker_handpath_bench.cpp)
target_link_libraries(orv-bench-handpath PRIVATE orv_device orv_glovesim orv_warnings)
