# Tunnel, game-double peer and resource-handler tests; included from
# tests/unit/CMakeLists.txt.
set(_tunnel_tests ${CMAKE_CURRENT_LIST_DIR})

# Sanitizer suppressions for what happens inside uninstrumented system
# libraries (see the files).
set(_tunnel_test_env)
set(_tunnel_scheme_env)
if(SKYLUME_SANITIZE MATCHES "thread")
  set(_tunnel_test_env "TSAN_OPTIONS=suppressions=${_tunnel_tests}/tunnel_tsan.supp")
  set(_tunnel_scheme_env ${_tunnel_test_env})
elseif(SKYLUME_SANITIZE MATCHES "address")
  set(_tunnel_scheme_env
      "LSAN_OPTIONS=suppressions=${_tunnel_tests}/tunnel_lsan.supp:fast_unwind_on_malloc=0")
endif()

# tunnel_test(name [FROM folder] skylume_test arguments...): name.cpp (in
# this folder, or in folder) against the fake and the stand-in tunnel
# libraries.
function(tunnel_test name)
  set(folder ${_tunnel_tests})
  if(ARGV1 STREQUAL "FROM")
    set(folder ${ARGV2})
    list(REMOVE_AT ARGN 0 1)
  endif()
  skylume_test(NAME ${name} SOURCES ${folder}/${name}.cpp ${ARGN}
               LIBS chanlink_fake_control skylume::params test_support ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${_tunnel_tests})
  target_compile_definitions(${name} PRIVATE
    SKYLUME_FAKE_CHANLINK="$<TARGET_FILE:chanlink_fake>"
    SKYLUME_NOCLOSE_CHANLINK="$<TARGET_FILE:chanlink_noclose>"
    SKYLUME_CHANLINK="$<TARGET_FILE:chanlink>")
endfunction()

# The tunnel's own: find bin/libchanlink.so the way the program does.
set(_tunnel LIBS skylume::tunnel skylume::cef_resource Threads::Threads
    DEPENDS chanlink chanlink_fake chanlink_noclose PRE_TEST ENVIRONMENT ${_tunnel_test_env})
tunnel_test(test_tunnel_library ${_tunnel} LABELS unit)
tunnel_test(test_tunnel_resource ${_tunnel} LABELS unit tsan)
# The game double's peer: its tests live with the double.
tunnel_test(test_tunnel_peer FROM ${CMAKE_SOURCE_DIR}/tools/game-double/tests ${_tunnel}
            LABELS unit tsan LIBS game_double_tunnel skylume::tunnel_place)
tunnel_test(test_tunnel_chanlink ${_tunnel} LABELS unit tsan LIBS game_double_tunnel)
tunnel_test(test_tunnel_concurrency ${_tunnel} LABELS unit tsan
            LIBS game_double_tunnel skylume::tunnel_place)
tunnel_test(test_tunnel_server ${_tunnel} LABELS unit tsan LIBS skylume::chanlink_server)
tunnel_test(test_tunnel_wire LABELS unit tsan LIBS skylume::tunnel_wire)
# Two users side by side (as root: forked children of two uids).
tunnel_test(test_tunnel_users ${_tunnel} LABELS unit
            LIBS skylume::chanlink_server skylume::tunnel_place)

# Libraries whose constructor crashes, never returns or starts a process, for
# the trial load.
foreach(_behaviour crashes hangs forks)
  add_library(load_${_behaviour} MODULE ${_tunnel_tests}/fixtures/load_behaviour.c)
  string(TOUPPER ${_behaviour} _upper)
  target_compile_definitions(load_${_behaviour} PRIVATE FIXTURE_${_upper})
  target_link_libraries(load_${_behaviour} PRIVATE skylume::flags)
  set_target_properties(load_${_behaviour} PROPERTIES
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/lib)
endforeach()
tunnel_test(test_tunnel_library_check ${_tunnel} LABELS unit
            DEPENDS load_crashes load_hangs load_forks)
target_compile_definitions(test_tunnel_library_check PRIVATE
  SKYLUME_LOAD_CRASHES="$<TARGET_FILE:load_crashes>"
  SKYLUME_LOAD_HANGS="$<TARGET_FILE:load_hangs>"
  SKYLUME_LOAD_FORKS="$<TARGET_FILE:load_forks>")
target_include_directories(test_tunnel_library_check PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
set_target_properties(test_tunnel_library test_tunnel_resource test_tunnel_peer test_tunnel_chanlink
                      test_tunnel_wire
                      test_tunnel_concurrency test_tunnel_server test_tunnel_users
                      test_tunnel_library_check
                      PROPERTIES BUILD_RPATH "$ORIGIN")

# The WebKit adapter, one process for all its tests, on a display of its own.
tunnel_test(test_tunnel_scheme LIBS skylume::cef_resource DEPENDS chanlink_fake skylume_webext
            LABELS unit webkit TIMEOUT 300 OWN_XVFB ENVIRONMENT ${_tunnel_scheme_env})
target_compile_definitions(test_tunnel_scheme PRIVATE
  SKYLUME_WEBEXT_DIR="$<TARGET_FILE_DIR:skylume_webext>")
