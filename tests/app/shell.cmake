# Start-up helpers, settings file, file dialogs and the scripted-run plan in
# process; the scripted run end to end as a child process against simulated
# gloves.
orv_gtest(NAME app_shell_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_startup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/shell_settings_test.cpp
  LIBS orv_test_support orv_app_internal)
orv_gtest(NAME app_shell_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_run_test.cpp
  LIBS orv_test_support
  LABELS app)
add_dependencies(app_shell_run_test orvelle orvelle-glove-sim)
