# Loaded through CMAKE_PROJECT_INCLUDE by bench/client_run.sh: adds the client
# benchmark once the whole tree (vantrel_core, exchange-sim) is defined.
include_guard(GLOBAL)
set(VANTREL_CLIENT_BENCH_FILE ${CMAKE_CURRENT_LIST_DIR}/client_calls.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${VANTREL_CLIENT_BENCH_FILE})
