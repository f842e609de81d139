# bench_g726: ns per sample of our G.726 32 kbit/s encode and decode on 160-sample
# frames of speech, beside the peers found on this machine.
add_executable(bench_g726 ${CMAKE_CURRENT_LIST_DIR}/g726_bench.cpp)
target_link_libraries(bench_g726 PRIVATE tonvel_codecs benchmark::benchmark tonvel_warnings)
tonvel_use_peer(bench_g726 SPANDSP spandsp)
tonvel_use_peer(bench_g726 LIBAVCODEC libavcodec libavutil)
