# A stop or a hang-up during the parameter download: time to the worker's end
# at each download step, against orvelle-glove-sim on a pty.
add_executable(orv-bench-download-stop ${CMAKE_CURRENT_LIST_DIR}/download_stop_bench.cpp)
target_link_libraries(orv-bench-download-stop PRIVATE orv_device orv_test_support orv_warnings)
add_dependencies(orv-bench-download-stop orvelle-glove-sim)
