orv_gtest(NAME tarnis_runtime_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_runtime_fixture.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_runtime_init_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_runtime_stream_test.cpp
  LIBS orvelle_tarnis_runtime orv_glovewire orv_mathcore)

# The calibration's host-time bound needs an injected clock: test that unit
# directly from its source.
orv_gtest(NAME tarnis_calibrator_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_runtime_calibrator_test.cpp
    $<TARGET_PROPERTY:orvelle_tarnis_runtime,SOURCE_DIR>/src/Mod2FtCalibrator.cpp
  LIBS orvelle_tarnis_runtime_internal orv_handmodel)

# The runtime against the simulated glove's own stream and parameter blobs.
orv_gtest(NAME tarnis_runtime_sim_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnis_runtime_sim_test.cpp
  LIBS orvelle_tarnis_runtime orv_glovesim)

# The pose fit and the interference checks on their own, from their sources.
orv_gtest(NAME tarnis_fit_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_dipole_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_interference_test.cpp
    $<TARGET_PROPERTY:orvelle_tarnis_runtime,SOURCE_DIR>/src/DipoleSolver.cpp
    $<TARGET_PROPERTY:orvelle_tarnis_runtime,SOURCE_DIR>/src/InterferenceChecks.cpp
  LIBS orvelle_tarnis_runtime_internal orv_glovewire orv_mathcore)
