# trace_bench: ns and heap blocks per CTraceScope and per TraceLine, with no
# sink installed and with a sink that does nothing.
add_executable(trace_bench ${CMAKE_CURRENT_LIST_DIR}/trace_bench.cpp)
target_link_libraries(trace_bench PRIVATE tonvel_diag benchmark::benchmark tonvel_warnings)
