# The program itself. Included by app/CMakeLists.txt.
add_executable(orvelle ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(orvelle PRIVATE orv_app orv_ui orv_warnings)
