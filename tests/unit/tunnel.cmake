# Tunnel, game-double peer and resource-handler tests; included from
# tests/CMakeLists.txt.
include(GoogleTest)

set(_tunnel_tests ${CMAKE_CURRENT_LIST_DIR})
set(_tunnel_test_defs
    SKYLUME_FAKE_CHANLINK="$<TARGET_FILE:chanlink_fake>"
    SKYLUME_NOCLOSE_CHANLINK="$<TARGET_FILE:chanlink_noclose>"
    SKYLUME_CHANLINK="$<TARGET_FILE:chanlink>")

# Sanitizer suppressions for what happens inside uninstrumented system
# libraries (see the files).
set(_tunnel_test_env)
set(_tunnel_scheme_env)
if(SKYLUME_SANITIZE MATCHES "thread")
  set(_tunnel_test_env ENVIRONMENT "TSAN_OPTIONS=suppressions=${_tunnel_tests}/tunnel_tsan.supp")
  set(_tunnel_scheme_env ${_tunnel_test_env})
elseif(SKYLUME_SANITIZE MATCHES "address")
  set(_tunnel_scheme_env ENVIRONMENT
      "LSAN_OPTIONS=suppressions=${_tunnel_tests}/tunnel_lsan.supp:fast_unwind_on_malloc=0")
endif()

# name, labels, extra libraries
function(skylume_tunnel_test name labels)
  add_executable(${name} ${_tunnel_tests}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${_tunnel_tests})
  target_compile_definitions(${name} PRIVATE ${_tunnel_test_defs})
  target_link_libraries(${name} PRIVATE ${ARGN} chanlink_fake_control skylume_tunnel skylume_params
                                        GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(${name} chanlink chanlink_fake chanlink_noclose)
  # Finds bin/libchanlink.so the way the program does.
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN")
  # gtest_discover_tests re-expands its properties on the way to ctest; a ';'
  # inside one value survives that only behind seven backslashes.
  string(REPEAT "\\" 7 _escape)
  string(REPLACE ";" "${_escape};" _labels "${labels}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${_labels}" ${_tunnel_test_env})
endfunction()

skylume_tunnel_test(test_tunnel_library "unit" skylume_resource)
skylume_tunnel_test(test_tunnel_resource "unit;tsan" skylume_resource)
skylume_tunnel_test(test_tunnel_peer "unit;tsan" game_double_tunnel skylume_resource)
skylume_tunnel_test(test_tunnel_chanlink "unit;tsan" game_double_tunnel skylume_resource)
skylume_tunnel_test(test_tunnel_concurrency "unit;tsan" game_double_tunnel skylume_resource)

# The WebKit adapter needs a display: run under xvfb-run where there is one.
add_executable(test_tunnel_scheme ${_tunnel_tests}/test_tunnel_scheme.cpp)
target_include_directories(test_tunnel_scheme PRIVATE ${_tunnel_tests})
target_compile_definitions(test_tunnel_scheme PRIVATE ${_tunnel_test_defs})
target_link_libraries(test_tunnel_scheme PRIVATE skylume_resource skylume_params chanlink_fake_control
                                                GTest::gtest_main ${CMAKE_DL_LIBS})
target_compile_definitions(test_tunnel_scheme PRIVATE
  SKYLUME_WEBEXT_DIR="$<TARGET_FILE_DIR:skylume_webext>")
add_dependencies(test_tunnel_scheme chanlink_fake skylume_webext)
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
  add_test(NAME tunnel_scheme COMMAND ${XVFB_RUN} -a $<TARGET_FILE:test_tunnel_scheme>)
  set_tests_properties(tunnel_scheme PROPERTIES LABELS "unit;webkit" TIMEOUT 300
                                                ${_tunnel_scheme_env})
else()
  string(REPEAT "\\" 7 _escape)
  gtest_discover_tests(test_tunnel_scheme DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "unit${_escape};webkit" ${_tunnel_scheme_env})
endif()
skylume_tunnel_test(test_tunnel_server "unit;tsan" skylume_chanlink_server skylume_resource)

# Libraries whose constructor crashes or never returns, for the trial load.
foreach(_behaviour crashes hangs)
  add_library(load_${_behaviour} MODULE ${_tunnel_tests}/fixtures/load_behaviour.c)
  string(TOUPPER ${_behaviour} _upper)
  target_compile_definitions(load_${_behaviour} PRIVATE FIXTURE_${_upper})
  set_target_properties(load_${_behaviour} PROPERTIES
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/lib)
endforeach()
skylume_tunnel_test(test_tunnel_library_check "unit" skylume_resource)
target_compile_definitions(test_tunnel_library_check PRIVATE
  SKYLUME_LOAD_CRASHES="$<TARGET_FILE:load_crashes>"
  SKYLUME_LOAD_HANGS="$<TARGET_FILE:load_hangs>")
add_dependencies(test_tunnel_library_check load_crashes load_hangs)
target_include_directories(test_tunnel_library_check PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
