# Application controller: settings reads and normalisers, the port list, the
# status pump, and the controller itself against simulated gloves on ptys.
if(TARGET orv_app)
  orv_gtest(NAME orv_ctl_settings_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_settings_test.cpp
    LIBS orv_app)
  orv_gtest(NAME orv_ctl_pump_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_pump_test.cpp
    LIBS orv_app)
endif()
