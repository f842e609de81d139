# bench_convert: ns per device frame of the format converter (from device:
# 48000 Hz stereo float and 44100 Hz stereo 16-bit to 8 kHz; to device: 8 kHz to
# 48000 Hz stereo 16-bit), beside the resamplers found on this machine doing
# the same rate change, each with its SNR on a 1 kHz tone and its rejection of
# a 5 kHz tone.
add_executable(bench_convert ${CMAKE_CURRENT_LIST_DIR}/convert_bench.cpp)
target_link_libraries(bench_convert PRIVATE tonvel_convert benchmark::benchmark tonvel_warnings)
tonvel_use_peer(bench_convert SPEEXDSP speexdsp)
tonvel_use_peer(bench_convert SAMPLERATE samplerate)
tonvel_use_peer(bench_convert SOXR soxr)
