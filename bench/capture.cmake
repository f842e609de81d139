# The capture thread through the component, on a simulated endpoint and the
# virtual clock.
add_executable(bench_capture ${CMAKE_CURRENT_LIST_DIR}/capture_bench.cpp)
add_dependencies(bench_capture Tonvel)
target_compile_definitions(bench_capture PRIVATE TONVEL_LIBRARY_PATH="$<TARGET_FILE:Tonvel>")
target_link_libraries(bench_capture PRIVATE TonvelPlatform ${CMAKE_DL_LIBS} benchmark::benchmark tonvel_warnings)
