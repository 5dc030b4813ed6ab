# Guided calibration: time from the last take to the finished profile for a
# basic and a pinch calibration, and the bone-length error before and after.
add_executable(orv-bench-calib ${CMAKE_CURRENT_LIST_DIR}/calib_bench.cpp)
target_include_directories(orv-bench-calib PRIVATE ${CMAKE_SOURCE_DIR}/tests/calib)
target_link_libraries(orv-bench-calib PRIVATE orv_calib_internal orv_glovesim orv_warnings)
