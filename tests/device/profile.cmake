# Calibration text readers/editors and the profile store (files through hand_ik).
orv_gtest(NAME profile_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_text_test.cpp
  LIBS orv_device)

orv_gtest(NAME profile_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_store_test.cpp
  LIBS orv_test_support orv_device)
