# Output side: frame conversion, datagrams (with an independent Python decoder),
# send ring, frame slot, pacer and the coordinator over real loopback sockets.
orv_gtest(NAME orv_udp_conversion_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_conversion_test.cpp
  LIBS orv_output)
orv_gtest(NAME orv_udp_datagram_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_datagram_test.cpp
  LIBS orv_output orv_glovewire)
orv_gtest(NAME orv_udp_pacer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_pacer_test.cpp
  LIBS orv_output_internal)
orv_gtest(NAME orv_udp_coordinator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_coordinator_test.cpp
  LIBS orv_test_support orv_output_internal Qt6::Network Qt6::Test)

orv_test_tool(NAME orv_udp_golden_gen SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_golden_gen.cpp LIBS orv_output)
orv_pytest(NAME orv_udp_datagram_decode SCRIPT ${CMAKE_CURRENT_LIST_DIR}/decode_datagrams.py
  ARGS $<TARGET_FILE:orv_udp_golden_gen>)
