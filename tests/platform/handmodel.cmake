orv_gtest(NAME handmodel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/handmodel_test.cpp
  LIBS orv_handmodel)
# GCC 12's <regex> trips a false -Wmaybe-uninitialized once sanitizers inline it.
target_compile_options(handmodel_test PRIVATE -Wno-maybe-uninitialized)
