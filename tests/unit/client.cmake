# The browser client. Needs an X display: WebKit's menu objects and a real
# web view.
add_executable(client_tests
  test_client_net_errors.cpp test_client_error_page.cpp test_client_context_menu.cpp)
target_link_libraries(client_tests PRIVATE skylume_cef skylume_engine GTest::gtest_main)
gtest_discover_tests(client_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${SKYLUME_UNIT_X11}" DISCOVERY_TIMEOUT 30)

# The end-to-end client test (tests/e2e/test_client.cpp) reads menus and
# page text over AT-SPI and clicks with XTest. Its target is made later, in
# tests/e2e, so the libraries are added once the whole tree is read.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET GLOBAL atspi-2 gio-2.0)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET GLOBAL xtst)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL
  target_link_libraries e2e_client PRIVATE PkgConfig::ATSPI PkgConfig::XTST)

# The engine's browser life cycle against a recording client: links the
# engine alone, no program class. Needs an X display and a web process.
add_executable(browser_lifecycle_tests test_browser_lifecycle.cpp)
target_link_libraries(browser_lifecycle_tests PRIVATE skylume_engine GTest::gtest_main)
add_dependencies(browser_lifecycle_tests skylume_webext)
gtest_discover_tests(browser_lifecycle_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${SKYLUME_UNIT_X11}" DISCOVERY_TIMEOUT 30)

# The application's engine switches, read back from a real view; a process
# of its own, since the engine is set up once per process.
add_executable(client_switch_tests test_client_switches.cpp)
target_link_libraries(client_switch_tests PRIVATE skylume_cef skylume_engine skylume_state
                                                  GTest::gtest_main)
add_dependencies(client_switch_tests skylume_webext)
gtest_discover_tests(client_switch_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${SKYLUME_UNIT_X11}" DISCOVERY_TIMEOUT 30)
