# bench_playout_scaling: playouts on 1, 2, 4 and 8 threads through the ABI,
# each thread with playouts of its own on a core of its own: streams per
# thread against one thread's, and CPU per stream-step.
add_executable(bench_playout_scaling ${CMAKE_CURRENT_LIST_DIR}/playout_scaling_bench.cpp)
target_include_directories(bench_playout_scaling PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(bench_playout_scaling PRIVATE TonvelPlatform tonvel_warnings Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(bench_playout_scaling Tonvel)
target_compile_definitions(bench_playout_scaling PRIVATE TONVEL_LIBRARY_PATH="$<TARGET_FILE:Tonvel>")
