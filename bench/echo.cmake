# bench_echo: the echo engine's cost per 20 ms and its cancellation on the
# synthetic echo path, beside WebRTC's echo canceller when installed.
add_executable(bench_echo ${CMAKE_CURRENT_LIST_DIR}/echo_bench.cpp)
target_link_libraries(bench_echo PRIVATE tonvel_echo benchmark::benchmark tonvel_warnings)
tonvel_use_peer(bench_echo WEBRTC_APM webrtc-audio-processing)
