# The browser client; included from tests/unit/CMakeLists.txt. Each needs an
# X display: WebKit's menu objects and a real web view.
skylume_test(NAME client_tests
             SOURCES test_client_net_errors.cpp test_client_error_page.cpp
                     test_client_context_menu.cpp test_client_recovery.cpp
             LIBS skylume::cef skylume::engine LABELS unit DISPLAY)

# The engine's browser life cycle against a recording client: links the
# engine alone, no program class, and needs a web process.
skylume_test(NAME browser_lifecycle_tests SOURCES test_browser_lifecycle.cpp
             LIBS skylume::engine DEPENDS skylume_webext LABELS unit DISPLAY)

# The application's engine switches, read back from a real view; a process
# of its own, since the engine is set up once per process.
skylume_test(NAME client_switch_tests SOURCES test_client_switches.cpp
             LIBS skylume::cef skylume::engine skylume::params_state DEPENDS skylume_webext
             LABELS unit DISPLAY)
