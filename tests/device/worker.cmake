# Hand worker: frame conversion and IK pieces, parameter download and cache
# against the in-process simulated glove, the worker itself in-process and on
# a pseudo-terminal, and the session manager.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/mlp)   # the sensor runtime's model folder
orv_gtest(NAME device_worker_frames_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_frames_test.cpp
  LIBS orv_test_support orv_device_internal orv_glovesim)
orv_gtest(NAME device_param_download_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/param_download_test.cpp
  LIBS orv_test_support orv_device_internal orv_glovesim_qt)
# A stop and a hang-up at each download step, in-process and on a pty.
orv_gtest(NAME device_download_abort_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_abort_test.cpp
  LIBS orv_test_support orv_device_internal orv_glovesim_qt)
add_dependencies(device_download_abort_test orvelle-glove-sim)
orv_gtest(NAME device_worker_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_sim_test.cpp
  LIBS orv_test_support orv_device_internal orv_glovesim_qt)
orv_gtest(NAME device_worker_pty_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_pty_test.cpp
  LIBS orv_test_support orv_device orv_glovesim)
add_dependencies(device_worker_pty_test orvelle-glove-sim)
orv_gtest(NAME device_worker_rawdump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worker_rawdump_test.cpp
  LIBS orv_device_internal)
orv_gtest(NAME device_blocking_call_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blocking_call_test.cpp
  LIBS orv_device)
orv_gtest(NAME device_time_sync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_sync_test.cpp
  LIBS orv_device_internal)
orv_gtest(NAME device_ik_stage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ik_stage_test.cpp
  LIBS orv_device_internal orv_glovesim)
orv_gtest(NAME device_raw_dump_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_dump_session_test.cpp
  LIBS orv_device Qt6::Test)

# The worker's pure pieces: the axis map and the finger disturbance detector.
orv_gtest(NAME device_axis_map_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/axis_map_test.cpp
  LIBS orv_device_internal)
orv_gtest(NAME device_disturb_detector_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disturb_detector_test.cpp
  LIBS orv_device_internal)
orv_gtest(NAME device_stream_health_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_health_test.cpp
  LIBS orv_device_internal)
