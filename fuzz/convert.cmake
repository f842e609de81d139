# Device format converter fuzzer. The converter's sources are compiled into the
# target so that libFuzzer's coverage reaches them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  file(GLOB CONVERT_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/convert/*.cpp)
  add_executable(fuzz_convert ${CMAKE_CURRENT_LIST_DIR}/convert_fuzz.cpp ${CONVERT_FUZZ_SOURCES})
  target_include_directories(fuzz_convert PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(fuzz_convert PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_convert PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_convert PRIVATE tonvel_warnings)
endif()
