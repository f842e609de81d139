# A playout instance's cost per 20 ms: one frame in, 160 samples out, from a
# G.726 and a SILK 8 kHz stream, steady and under 5 % loss, with the delay
# estimation on its fast path and on its plain one.
add_executable(bench_playout_instance ${CMAKE_CURRENT_LIST_DIR}/playout_instance_bench.cpp)
target_link_libraries(bench_playout_instance PRIVATE tonvel_playout benchmark::benchmark tonvel_warnings)
