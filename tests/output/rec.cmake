# Recording and playback: CSV/BVH writers and services (their shared rules in
# one table), session reader, player.
set(_rec_dir ${CMAKE_CURRENT_LIST_DIR})
foreach(_t csv bvh bvh_recovery service player)
  orv_gtest(NAME rec_${_t}_test SOURCES ${_rec_dir}/rec_${_t}_test.cpp ${_rec_dir}/rec_test_support.h
            LIBS orv_test_support orv_output Qt6::Core)
  target_include_directories(rec_${_t}_test PRIVATE ${_rec_dir})
  target_compile_definitions(rec_${_t}_test PRIVATE ORV_REC_GOLDEN_DIR="${_rec_dir}/rec_golden")
endforeach()
target_link_libraries(rec_csv_test PRIVATE orv_output_internal)
target_link_libraries(rec_bvh_recovery_test PRIVATE orv_output_internal)
# A BVH take in a process of its own, for the test that kills it.
orv_test_tool(NAME rec_bvh_take_child SOURCES ${_rec_dir}/rec_bvh_take_child.cpp
              LIBS orv_test_support orv_output GTest::gtest Qt6::Core)
target_include_directories(rec_bvh_take_child PRIVATE ${_rec_dir})
add_dependencies(rec_bvh_recovery_test rec_bvh_take_child)

# The golden CSV session read by pandas, as a user's analysis script would.
orv_pytest(NAME rec_csv_pandas SCRIPT ${_rec_dir}/read_csv_session.py ARGS ${_rec_dir}/rec_golden/csv_session)
# The golden BVH file read by an independent reader written from the format.
orv_pytest(NAME rec_bvh_python_read SCRIPT ${_rec_dir}/read_bvh.py ARGS ${_rec_dir}/rec_golden/bvh_session/right_hand.bvh)
