orv_gtest(NAME tarnis_runtime_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_runtime_fixture.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_runtime_init_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnis_runtime_stream_test.cpp
  LIBS orvelle_tarnis_runtime orv_glovewire)
