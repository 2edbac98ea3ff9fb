# The tray menu's rebuild time, over the offscreen platform. Included when the tray is built.
add_executable(menubar_bench ${CMAKE_CURRENT_LIST_DIR}/menubar_bench.cpp)
target_link_libraries(menubar_bench PRIVATE bipanel_menubar benchmark::benchmark)
