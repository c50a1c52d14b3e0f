# Tunnel, game-double peer and resource-handler tests; included from
# tests/CMakeLists.txt.
include(GoogleTest)

set(_tunnel_tests ${CMAKE_CURRENT_LIST_DIR})
set(_tunnel_test_defs
    SKYLUME_FAKE_CHANLINK="$<TARGET_FILE:chanlink_fake>"
    SKYLUME_NOCLOSE_CHANLINK="$<TARGET_FILE:chanlink_noclose>"
    SKYLUME_CHANLINK="$<TARGET_FILE:chanlink>")

# name, labels, extra libraries
function(skylume_tunnel_test name labels)
  add_executable(${name} ${_tunnel_tests}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${_tunnel_tests})
  target_compile_definitions(${name} PRIVATE ${_tunnel_test_defs})
  target_link_libraries(${name} PRIVATE ${ARGN} chanlink_fake_control skylume_tunnel
                                        GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  add_dependencies(${name} chanlink chanlink_fake chanlink_noclose)
  # Finds bin/libchanlink.so the way the program does.
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}")
endfunction()

skylume_tunnel_test(test_tunnel_library "unit" skylume_resource)
