# Guided calibration over 20 random simulated hands: segment errors after the
# basic and pinch calibration, moving-joint errors with the seed profile, in
# the calibrating session and in a new session on the saved profile.
add_executable(orv-bench-calib-hands ${CMAKE_CURRENT_LIST_DIR}/calib_hands_bench.cpp)
target_include_directories(orv-bench-calib-hands PRIVATE ${CMAKE_SOURCE_DIR}/tests/calib)
target_link_libraries(orv-bench-calib-hands PRIVATE orv_calib_internal orv_device orv_glovesim orv_warnings)
