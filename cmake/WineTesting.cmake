# Running the Windows build's tests under Wine.

# A first start of Wine creates its prefix; this setup test does it once,
# before the tests start Wine in parallel.
add_test(NAME wine.prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set(FIBONACCI_TEST_PROPERTIES FIXTURES_REQUIRED wine)

# List the GoogleTest cases when ctest starts, not in parallel at build
# time, and allow Wine its slow first start.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(FIBONACCI_DISCOVERY_TIMEOUT 300)

