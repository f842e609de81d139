# bench_rtp_path: ns per packet of a call's RTP session, packing a frame and
# unpacking it, secured and plain, beside libsrtp's protect and unprotect
# alone and one G.726 frame's encode, in the same run.
add_executable(bench_rtp_path ${CMAKE_CURRENT_LIST_DIR}/rtp_path_bench.cpp)
target_link_libraries(bench_rtp_path PRIVATE tonvel_call_rtp tonvel_codecs benchmark::benchmark
  tonvel_warnings)
