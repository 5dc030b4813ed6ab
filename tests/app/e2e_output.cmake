# End to end through the output side: a live two-glove session of the
# controller against simulated gloves streams every UDP mode to a loopback
# socket, records CSV and BVH sessions that Python consumers read back, and
# plays the CSV session into the frame slots.
if(ORV_PYTHON3)
  orv_qtest(NAME orv_e2e_output_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e_output_test.cpp
    LIBS orv_test_support orv_view orv_glovewire orv_app)
  target_compile_definitions(orv_e2e_output_test PRIVATE
    ORV_PYTHON3="${ORV_PYTHON3}"
    ORV_E2E_CHECKER="${CMAKE_CURRENT_LIST_DIR}/e2e_check_session.py")
  add_dependencies(orv_e2e_output_test orvelle-glove-sim)
  # The sensor runtime wants its model folder beside the running executable.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/mlp)
endif()
