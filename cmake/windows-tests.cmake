# The unit tests of the Windows build: all of tests/unit and tests/support
# but the files that reach OpenSSL, POSIX calls or the Linux platform files,
# plus the Windows platform's own tests in tests/unit/win.
file(GLOB_RECURSE VANTREL_WINDOWS_UNIT_TESTS CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
list(FILTER VANTREL_WINDOWS_UNIT_TESTS EXCLUDE REGEX
     "/tests/unit/(config_key_file|config_saved_state|exchange_requests|exchange_hostile|platform_console|platform_http|platform_services)_test\\.cpp$")
