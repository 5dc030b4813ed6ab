# Recording and playback: CSV/BVH writers and services, session reader, player.
set(_rec_dir ${CMAKE_CURRENT_LIST_DIR})
foreach(_t csv bvh player)
  orv_gtest(NAME rec_${_t}_test SOURCES ${_rec_dir}/rec_${_t}_test.cpp ${_rec_dir}/rec_test_support.h
            LIBS orv_output Qt6::Core)
  target_include_directories(rec_${_t}_test PRIVATE ${_rec_dir})
  target_compile_definitions(rec_${_t}_test PRIVATE ORV_REC_GOLDEN_DIR="${_rec_dir}/rec_golden")
endforeach()

# The golden CSV session read by pandas, as a user's analysis script would.
# The Debian interpreter first: its python3-pandas is the one the build installs.
find_program(ORV_REC_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ORV_REC_PYTHON3)
  find_program(ORV_REC_PYTHON3 NAMES python3)
endif()
if(ORV_REC_PYTHON3)
  add_test(NAME rec_csv_pandas
           COMMAND ${ORV_REC_PYTHON3} ${_rec_dir}/read_csv_session.py ${_rec_dir}/rec_golden/csv_session)
endif()
