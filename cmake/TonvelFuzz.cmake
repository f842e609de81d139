# tonvel_fuzz(<name> SOURCE <fuzz/x_fuzz.cpp> LIBS <folder library...>)
# One fuzz target, built two ways from the same source and the folder's own
# library (the fuzz preset instruments every library for coverage):
# - with the tests, <name>_replay runs the saved inputs of fuzz/corpus/<name>
#   as a plain program, and its test does so in CI;
# - with TONVEL_BUILD_FUZZ (clang), fuzz_<name> is the libFuzzer program.
function(tonvel_fuzz name)
  cmake_parse_arguments(FUZZ "" "SOURCE" "LIBS" ${ARGN})
  set(source ${CMAKE_SOURCE_DIR}/${FUZZ_SOURCE})
  if(TONVEL_BUILD_TESTS)
    add_executable(${name}_replay ${source} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${FUZZ_LIBS} tonvel_warnings)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 60 LABELS unit)
  endif()
  if(TONVEL_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_${name} ${source})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${FUZZ_LIBS} tonvel_warnings)
  endif()
endfunction()
