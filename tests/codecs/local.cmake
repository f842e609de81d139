tonvel_test(codec_handling_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/codec_handling_test.cpp LIBS tonvel_engine)
tonvel_test(ccodecs_abi_test ABI SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ccodecs_test.cpp)

# The codec handling fuzz target as a plain program over its saved corpus.
add_executable(codec_handling_decode_replay
  ${CMAKE_SOURCE_DIR}/fuzz/codec_handling_decode_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
target_link_libraries(codec_handling_decode_replay PRIVATE tonvel_engine tonvel_warnings)
add_test(NAME codec_handling_decode_replay
  COMMAND codec_handling_decode_replay ${CMAKE_SOURCE_DIR}/fuzz/corpus/codec_handling)
set_tests_properties(codec_handling_decode_replay PROPERTIES LABELS unit)
