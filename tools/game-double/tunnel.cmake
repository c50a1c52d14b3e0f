# The game double's tunnel peer; included from tools/game-double/CMakeLists.txt.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_library(game_double_tunnel STATIC ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp)
target_include_directories(game_double_tunnel PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(game_double_tunnel PUBLIC skylume_util Threads::Threads
                      PRIVATE skylume_chanlink_server skylume_tunnel_frame PkgConfig::GLIB)
