# The tool's own parsing: payload streams, --format strings, WAV headers.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_tool_parsing ${CMAKE_CURRENT_LIST_DIR}/tool_parsing_fuzz.cpp)
  target_compile_options(fuzz_tool_parsing PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_tool_parsing PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_tool_parsing PRIVATE tonvel_file_tools tonvel_warnings)
endif()
