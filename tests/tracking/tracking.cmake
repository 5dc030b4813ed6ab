# Trackers and body IK: the headset receiver and the tracker service over
# loopback UDP, the SteamVR source against a test double of the OpenVR
# library, and the body step end to end with orvelle-pico-sim and simulated gloves.
orv_gtest(NAME orv_tracking_pico_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_pico_test.cpp
  LIBS orv_tracking_internal orv_picosim Qt6::Test)
