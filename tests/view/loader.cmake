find_package(TinyGLTF REQUIRED)
orv_gtest(NAME view_loader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_test.cpp
  LIBS orv_view_internal orv_glovesim TinyGLTF::TinyGLTF)
