orv_gtest(NAME glovewire_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/glovewire_sample_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glovewire_blob_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/glovewire_bytes_test.cpp
  LIBS orv_glovewire)
