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

orv_gtest(NAME orv_view_solver_controls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_solver_controls_test.cpp
  LIBS orv_test_support orv_view orv_app_internal)
orv_gtest(NAME orv_ctl_setters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_setters_test.cpp
  LIBS orv_test_support orv_view orv_app Qt6::Test)
orv_gtest(NAME orv_ctl_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_session_test.cpp
  LIBS orv_test_support orv_view orv_app)
add_dependencies(orv_ctl_session_test orvelle-glove-sim)
# The sensor runtime wants its model folder beside the running executable.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/mlp)

orv_gtest(NAME orv_ctl_body_input_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctl_body_input_test.cpp
  LIBS orv_app_internal)

# The controller's services, each on its own.
orv_gtest(NAME orv_frame_hub_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_hub_test.cpp
  LIBS orv_test_support orv_view orv_app_internal)
orv_gtest(NAME orv_body_tracking_step_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/body_tracking_step_test.cpp
  LIBS orv_test_support orv_view orv_app_internal Qt6::Test)
orv_gtest(NAME orv_live_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/live_session_test.cpp
  LIBS orv_test_support orv_view orv_app_internal)
orv_gtest(NAME orv_playback_switch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_switch_test.cpp
  LIBS orv_test_support orv_view orv_app_internal Qt6::Test)
target_compile_definitions(orv_playback_switch_test PRIVATE
  ORV_REC_GOLDEN_DIR="${CMAKE_SOURCE_DIR}/tests/output/rec_golden")
orv_gtest(NAME orv_user_accounts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_accounts_test.cpp
  LIBS orv_test_support orv_view orv_app_internal)

# The body-IK dump converter as it ships, read back by pandas.
orv_test_tool(NAME body_ik_dump_fixture SOURCES ${CMAKE_CURRENT_LIST_DIR}/body_ik_dump_fixture.cpp
  LIBS orv_app_internal)
orv_pytest(NAME body_ik_dump_csv_pandas SCRIPT ${CMAKE_CURRENT_LIST_DIR}/read_body_ik_csv.py
  ARGS $<TARGET_FILE:body_ik_dump_fixture> ${ORV_BIN_DIR}/tools/body_ik_dump_to_csv.py)
