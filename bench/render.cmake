# WriteData through the component on a simulated render endpoint, beside the
# converter alone.
add_executable(bench_render ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp)
add_dependencies(bench_render Tonvel)
target_compile_definitions(bench_render PRIVATE TONVEL_LIBRARY_PATH="$<TARGET_FILE:Tonvel>")
target_link_libraries(bench_render PRIVATE tonvel_convert TonvelPlatform ${CMAKE_DL_LIBS} benchmark::benchmark
  tonvel_warnings)
