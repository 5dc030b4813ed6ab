# Trackers and body IK: the headset receiver and the tracker service over
# loopback UDP, the SteamVR source against a test double of the OpenVR
# library, and the body step end to end with orvelle-pico-sim and simulated gloves.
orv_gtest(NAME orv_tracking_pico_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_pico_test.cpp
  LIBS orv_test_support orv_tracking_internal orv_picosim Qt6::Test)
orv_gtest(NAME orv_tracking_pico_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_pico_service_test.cpp
  LIBS orv_test_support orv_tracking_internal orv_picosim Qt6::Test)
add_dependencies(orv_tracking_pico_service_test orvelle-pico-sim)

# The OpenVR test double, twice (the second without VR_GetGenericInterface),
# each in its own folder outside build/bin so the program never loads it.
foreach(_variant full broken)
  add_library(orv_openvr_double_${_variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/openvr_double/OpenVrDouble.cpp)
  set_target_properties(orv_openvr_double_${_variant} PROPERTIES OUTPUT_NAME openvr_api
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/openvr_double/${_variant}
    CXX_VISIBILITY_PRESET hidden)
  # Not tracking/include: the double is laid out from the published interface, not our declaration of it.
  target_include_directories(orv_openvr_double_${_variant} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/openvr_double)
  target_link_libraries(orv_openvr_double_${_variant} PRIVATE orv_warnings)
endforeach()
target_compile_definitions(orv_openvr_double_broken PRIVATE ORV_DOUBLE_WITHOUT_GENERIC_INTERFACE)

orv_gtest(NAME orv_tracking_openvr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_openvr_test.cpp
  LIBS orv_tracking Qt6::Test ${CMAKE_DL_LIBS})
target_include_directories(orv_tracking_openvr_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/openvr_double)
target_compile_definitions(orv_tracking_openvr_test PRIVATE
  ORV_OPENVR_DOUBLE_DIR="${CMAKE_BINARY_DIR}/tests/openvr_double")
add_dependencies(orv_tracking_openvr_test orv_openvr_double_full orv_openvr_double_broken)

orv_qtest(NAME orv_tracking_body_step_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_body_step_test.cpp
  LIBS orv_test_support orv_view orv_app_internal orv_glovewire LABELS app)
target_include_directories(orv_tracking_body_step_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app)
add_dependencies(orv_tracking_body_step_test orvelle-glove-sim orvelle-pico-sim)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin/mlp)

orv_gtest(NAME orv_tracking_body_ik_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracking_body_ik_test.cpp
  LIBS orv_tracking mocap_pico)
