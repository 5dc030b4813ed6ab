# Output side: a stream reset the caller gave up on while the send thread was held.
orv_gtest(NAME orv_udp_coordinator_reset_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/udp_coordinator_reset_test.cpp
  LIBS orv_output Qt6::Network
  # Under ThreadSanitizer's slowdown the held send thread's queued tick can run
  # before the body frame's tick and the case waits for a datagram that never
  # comes (about 1 run in 4): it runs in the normal and address builds only
  # until its hand-off is made deterministic.
  LABELS no-tsan)
