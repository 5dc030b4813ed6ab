# Serial port layer: QextSerialPort over real pseudo-terminals, the port list
# over a fake sysfs tree.
orv_gtest(NAME serial_port_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QextSerialPortTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QextSerialEnumeratorTest.cpp
  LIBS orv_test_support orv_device_internal Qt6::Core
  LABELS device)
