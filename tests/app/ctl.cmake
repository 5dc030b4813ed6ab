# Application controller: settings reads and normalisers, the port list, the
# status pump, users, bone lengths, heading trim and dumps, and the controller
# itself against simulated gloves on ptys.
orv_gtest(NAME orv_ctl_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_settings_test.cpp
  LIBS orv_test_support orv_app_internal)
orv_gtest(NAME orv_ctl_pump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_pump_test.cpp
  LIBS orv_app)
orv_gtest(NAME orv_ctl_users_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_users_test.cpp
  LIBS orv_test_support orv_app_internal Qt6::Test)
orv_gtest(NAME orv_ctl_dumps_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_dumps_test.cpp
  LIBS orv_test_support orv_app_internal Qt6::Test)
orv_gtest(NAME orv_body_ik_dump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/body_ik_dump_test.cpp
  LIBS orv_app_internal)

orv_gtest(NAME orv_ctl_setters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_setters_test.cpp
  LIBS orv_test_support orv_app Qt6::Test)
orv_gtest(NAME orv_ctl_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_session_test.cpp
  LIBS orv_test_support orv_app)
add_dependencies(orv_ctl_session_test orvelle-glove-sim)
# The sensor runtime wants its model folder beside the running executable.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/mlp)

orv_gtest(NAME orv_ctl_body_input_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_body_input_test.cpp
  LIBS orv_app_internal)
