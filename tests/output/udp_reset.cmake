# Output side: a stream reset the caller gave up on while the send thread was held.
orv_gtest(NAME orv_udp_coordinator_reset_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_coordinator_reset_test.cpp
  LIBS orv_output Qt6::Network)
