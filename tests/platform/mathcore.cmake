# The header-only maths: quaternion and matrix helpers, the heading-trim rule.
orv_gtest(NAME mathcore_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mathcore_test.cpp
  LIBS orv_mathcore)
