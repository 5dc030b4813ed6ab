# Output side: frame conversion, datagrams (with an independent Python decoder),
# send ring, frame slot, pacer and the coordinator over real loopback sockets.
orv_gtest(NAME orv_udp_conversion_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_conversion_test.cpp
  LIBS orv_output)
orv_gtest(NAME orv_udp_datagram_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_datagram_test.cpp
  LIBS orv_output)
orv_gtest(NAME orv_udp_pacer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_pacer_test.cpp
  LIBS orv_output)
orv_gtest(NAME orv_udp_coordinator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_coordinator_test.cpp
  LIBS orv_output Qt6::Network Qt6::Test)

add_executable(orv_udp_golden_gen ${CMAKE_CURRENT_LIST_DIR}/udp_golden_gen.cpp)
target_link_libraries(orv_udp_golden_gen PRIVATE orv_output orv_warnings)
set_target_properties(orv_udp_golden_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
# The system interpreter carries numpy (python3-numpy); a PATH shim may not.
find_program(ORV_NUMPY_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ORV_NUMPY_PYTHON)
  find_program(ORV_NUMPY_PYTHON NAMES python3)
endif()
if(ORV_NUMPY_PYTHON)
  add_test(NAME orv_udp_datagram_decode
    COMMAND ${ORV_NUMPY_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/decode_datagrams.py $<TARGET_FILE:orv_udp_golden_gen>)
endif()
