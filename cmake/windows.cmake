# The Windows build: the bot and the key tool as .exe files, and the unit
# tests as a Windows program run under Wine. Included from CMakeLists.txt.
enable_language(RC)

# Header-only libraries come from the build machine's own packages; only
# their folders are put on the include path, never the whole of /usr/include.
set(VANTREL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${VANTREL_HOST_HEADERS})
foreach(entry nlohmann SimpleIni.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing (nlohmann-json3-dev, libsimpleini-dev)")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${VANTREL_HOST_HEADERS}/${entry} SYMBOLIC)
endforeach()

# Every module of the bot except the program entries and the platform files
# of other systems (the Linux ones and the shared parts sit in src/platform,
# the Windows ones in src/platform/win).
file(GLOB_RECURSE VANTREL_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER VANTREL_CORE_SOURCES EXCLUDE REGEX "/src/(shell/main|tools/[^/]*)\\.cpp$")
list(FILTER VANTREL_CORE_SOURCES EXCLUDE REGEX
     "/src/platform/(ansi_console|curl_http|instance_lock|system_clock|system_ntp_posix|signing_openssl|files_posix|terminal_posix|locked_file_posix|private_folder_posix)\\.cpp$")
add_library(vantrel_core STATIC ${VANTREL_CORE_SOURCES})
target_include_directories(vantrel_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(vantrel_core SYSTEM PUBLIC ${VANTREL_HOST_HEADERS})
set(VANTREL_VERSION_TEXT
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")
target_compile_definitions(vantrel_core PUBLIC VANTREL_VERSION="${VANTREL_VERSION_TEXT}"
                                               WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(vantrel_core PUBLIC winhttp bcrypt ws2_32 version)
# No DLLs beside the programs: the C++ runtime, libgcc and winpthread go in.
target_link_options(vantrel_core PUBLIC -static -static-libgcc -static-libstdc++)

# The version resource: "FileVersion" is what the window title shows.
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)

add_executable(vantrel src/shell/main.cpp ${CMAKE_BINARY_DIR}/version.rc)
target_link_libraries(vantrel PRIVATE vantrel_core)

# The key tool only: the other tools are Linux programs.
add_executable(vantrel-keytool src/tools/keytool.cpp ${CMAKE_BINARY_DIR}/version.rc)
target_link_libraries(vantrel-keytool PRIVATE vantrel_core)

if(VANTREL_TESTS)
  # Google Test from Debian's sources, built with this compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # The tests and Google Test at -O1: a quarter less compile time than -O3
  # (CI builds them from scratch), and they run in seconds either way; the
  # bot's own code under test is the shipped -O3 build.
  foreach(lib gtest gtest_main gmock gmock_main)
    target_compile_options(${lib} PRIVATE -w -Wno-error -O1)
  endforeach()

  # The unit tests that run the same on Windows; the others reach OpenSSL,
  # POSIX calls or the Linux platform files directly.
  include(${CMAKE_SOURCE_DIR}/cmake/windows-tests.cmake)
  add_executable(vantrel_unit_tests ${VANTREL_WINDOWS_UNIT_TESTS}
                                    ${CMAKE_SOURCE_DIR}/tests/unit/win/test_version.rc)
  target_include_directories(vantrel_unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(vantrel_unit_tests PRIVATE -O1
    "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/win/posix_env.h")
  target_link_libraries(vantrel_unit_tests PRIVATE vantrel_core gtest gmock gtest_main)
endif()
