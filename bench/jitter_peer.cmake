# bench_jitter_peer: speexdsp's jitter buffer replaying the generated network
# traces `tonvel playout --generate` uses (60 s, 40 ms delay, seed 1; loss 0,
# 5 % random, 5 % in bursts of 3; jitter 0, 20, 60 ms): its mean playout
# delay, late and lost shares, to read beside our playout's figures; and the
# Table rows: our jitter path per frame against speexdsp's on one trace.
add_executable(bench_jitter_peer
  ${CMAKE_CURRENT_LIST_DIR}/jitter_peer_bench.cpp
  ${CMAKE_SOURCE_DIR}/tools/tonvel/call_network.cpp
  ${CMAKE_SOURCE_DIR}/tools/tonvel/playout_trace.cpp)
target_include_directories(bench_jitter_peer PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(bench_jitter_peer PRIVATE tonvel_playout benchmark::benchmark tonvel_warnings)
tonvel_use_peer(bench_jitter_peer SPEEXDSP speexdsp)
