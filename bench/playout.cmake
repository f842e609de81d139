# Playout's scheduling pieces: time-scale modification and delay estimation.
add_executable(bench_playout ${CMAKE_CURRENT_LIST_DIR}/playout_scheduling_bench.cpp)
target_link_libraries(bench_playout PRIVATE tonvel_playout benchmark::benchmark tonvel_warnings)
