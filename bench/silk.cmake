# The SILK kit against raw libopus at the same settings, per 20 ms frame.
add_executable(bench_silk ${CMAKE_CURRENT_LIST_DIR}/silk_bench.cpp)
target_link_libraries(bench_silk PRIVATE tonvel_codecs benchmark::benchmark tonvel_warnings)
