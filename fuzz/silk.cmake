# SILK decode fuzzer. The kit's decoder is compiled into the target so that
# libFuzzer's coverage reaches it; libopus comes from Debian uninstrumented.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_silk_decode
    ${CMAKE_CURRENT_LIST_DIR}/silk_decode_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/codecs/silk/silk_sdk_decoder.cpp)
  target_include_directories(fuzz_silk_decode PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_silk_decode PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_silk_decode PRIVATE -fsanitize=fuzzer)
  pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
  target_link_libraries(fuzz_silk_decode PRIVATE PkgConfig::OPUS tonvel_warnings)
endif()
