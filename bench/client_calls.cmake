# The exchange client's per-call benchmark (bench/client_calls.cpp), added by
# bench/client_run.sh. Needs exchange-sim; the Node comparison needs
# tests/conformance installed (npm ci there).
find_package(benchmark REQUIRED)
if(TARGET exchange-sim AND NOT TARGET bench_client_calls)
  add_executable(bench_client_calls
    ${CMAKE_CURRENT_LIST_DIR}/client_calls.cpp
    ${CMAKE_SOURCE_DIR}/tests/integration/sim_process.cpp)
  target_include_directories(bench_client_calls PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration)
  target_link_libraries(bench_client_calls PRIVATE vantrel_core benchmark::benchmark)
  target_compile_definitions(bench_client_calls PRIVATE
    EXCHANGE_SIM_PATH="$<TARGET_FILE:exchange-sim>"
    NODE_CLIENT_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/client_node.js"
    CONFORMANCE_NODE_MODULES="${CMAKE_SOURCE_DIR}/tests/conformance/node_modules")
  add_dependencies(bench_client_calls exchange-sim)
endif()
