# G.726 decode fuzzer. The codec's sources are compiled into the target so that
# libFuzzer's coverage reaches them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  file(GLOB G726_FUZZ_CODEC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/codecs/g726/*.cpp)
  add_executable(fuzz_g726_decode ${CMAKE_CURRENT_LIST_DIR}/g726_decode_fuzz.cpp
    ${G726_FUZZ_CODEC_SOURCES})
  target_include_directories(fuzz_g726_decode PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_g726_decode PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_g726_decode PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_g726_decode PRIVATE tonvel_warnings)
endif()
