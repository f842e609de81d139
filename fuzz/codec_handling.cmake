# Codec handling decode fuzzer: all four codecs behind DecodeFrame.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_codec_handling_decode ${CMAKE_CURRENT_LIST_DIR}/codec_handling_decode_fuzz.cpp)
  target_compile_options(fuzz_codec_handling_decode PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_codec_handling_decode PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_codec_handling_decode PRIVATE tonvel_engine tonvel_warnings)
endif()
