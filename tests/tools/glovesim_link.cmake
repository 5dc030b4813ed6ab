# The host's link functions (device/) against the simulated glove, on its pty
# through QextSerialPort and in-process through SimulatedGloveDevice: a test of
# device's private link code, so it takes orv_device_internal.
orv_gtest(NAME glovesim_link_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/glovesim_link_test.cpp
  LIBS orv_test_support orv_device_internal orv_glovesim_qt
  LABELS tools)
add_dependencies(glovesim_link_test orvelle-glove-sim)
