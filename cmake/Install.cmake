# The installed tree, relocatable: the program finds its parts beside its own
# executable, so the tree works wherever it is unpacked.
# <libdir> is the multiarch folder, lib/<triplet>.
#   <libdir>/skylume/      skylume, libchanlink.so (the stand-in), web-extensions/,
#                          minimal-game and its page (.tar.gz only)
#   bin/skylume            a relative link to the program
#   <libdir>/              libskylume-host, libskylume-chanlink-server
#   <libdir>/pkgconfig/    skylume-host.pc, skylume-chanlink-server.pc
#   <libdir>/cmake/skylume-host/  the CMake package (skylume::host,
#                          skylume::chanlink-server)
#   include/skylume/       host.h, chanlink.h, chanlink-server.h, common.h, version.h
#   share/skylume/examples minimal-game.c and .html, sdl-game.c, glfw-game.c, CMakeLists.txt
#   share/doc/<package>/   copyright, changelog.gz; the guides in libskylume-dev's
include(GNUInstallDirs)
set(SKYLUME_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/skylume)

install(TARGETS skylume chanlink RUNTIME DESTINATION ${SKYLUME_PROGRAM_DIR} COMPONENT runtime
        LIBRARY DESTINATION ${SKYLUME_PROGRAM_DIR} COMPONENT runtime)
install(TARGETS skylume_webext LIBRARY DESTINATION ${SKYLUME_PROGRAM_DIR}/web-extensions
        COMPONENT runtime)
install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
  file(CREATE_LINK ../${SKYLUME_PROGRAM_DIR}/skylume
       \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/skylume SYMBOLIC)"
        COMPONENT runtime)

set_target_properties(skylume_kit_headers PROPERTIES EXPORT_NAME kit-headers)
install(TARGETS skylume_host skylume_chanlink_server skylume_kit_headers EXPORT skylume-host
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries
                NAMELINK_COMPONENT development)
install(FILES include/skylume/host.h include/skylume/chanlink.h include/skylume/chanlink-server.h
              include/skylume/common.h ${PROJECT_BINARY_DIR}/include/skylume/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/skylume COMPONENT development)

# The CMake package, relocatable as the pkg-config files are.
include(CMakePackageConfigHelpers)
set(SKYLUME_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/skylume-host)
install(EXPORT skylume-host NAMESPACE skylume:: FILE skylume-host-targets.cmake
        DESTINATION ${SKYLUME_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/skylume-host-config.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/skylume-host-config.cmake INSTALL_DESTINATION ${SKYLUME_CMAKE_DIR}
  PATH_VARS SKYLUME_PROGRAM_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/skylume-host-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/skylume-host-config.cmake
              ${CMAKE_BINARY_DIR}/cmake/skylume-host-config-version.cmake
        DESTINATION ${SKYLUME_CMAKE_DIR} COMPONENT development)

# pkg-config files that locate the tree from their own place.
file(RELATIVE_PATH SKYLUME_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" SKYLUME_PC_TO_PREFIX "${SKYLUME_PC_TO_PREFIX}")
foreach(pc skylume-host skylume-chanlink-server)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# The example: its source for studios, and a built copy beside the program
# (in the .tar.gz only: a package has the source).
install(FILES examples/minimal-game.c examples/minimal-game.html examples/sdl-game.c
              examples/glfw-game.c
        DESTINATION ${CMAKE_INSTALL_DATADIR}/skylume/examples COMPONENT development)
install(FILES examples/CMakeLists.studio.txt RENAME CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/skylume/examples COMPONENT development)
install(TARGETS minimal-game RUNTIME DESTINATION ${SKYLUME_PROGRAM_DIR} COMPONENT example)
install(FILES examples/minimal-game.html DESTINATION ${SKYLUME_PROGRAM_DIR} COMPONENT example)
file(RELATIVE_PATH SKYLUME_PROGRAM_TO_LIBDIR /${SKYLUME_PROGRAM_DIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(minimal-game PROPERTIES INSTALL_RPATH "$ORIGIN/${SKYLUME_PROGRAM_TO_LIBDIR}")

# What the docs of each Debian package hold: the copyright and the changelog
# everywhere, the studio's guides with the development files.
set(SKYLUME_DEB_RUNTIME skylume)
set(SKYLUME_DEB_LIBRARIES libskylume${PROJECT_VERSION_MAJOR})
set(SKYLUME_DEB_DEVELOPMENT libskylume-dev)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog
               @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/changelog.gz)
foreach(component runtime libraries development)
  string(TOUPPER ${component} upper)
  install(FILES cmake/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${SKYLUME_DEB_${upper}}
          COMPONENT ${component})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/skylume.1 ${CMAKE_BINARY_DIR}/debian/skylume.1
               COPYONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/debian/skylume.1
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/debian/skylume.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/skylume.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT runtime)
install(FILES docs/game-integration.md docs/window-messages.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${SKYLUME_DEB_DEVELOPMENT}
        COMPONENT development)

# Packages: cd build && cpack. The .tar.gz holds the whole tree; the Debian
# packages split it into the program (skylume), the kit's libraries
# (libskylume1) and what a studio builds with (libskylume-dev), each
# stripped, with its debug symbols in a -dbgsym package.
set(CPACK_PACKAGE_NAME skylume)
set(CPACK_PACKAGE_VENDOR skylume)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTML overlay pinned over a game's window, and the game's kit")
set(CPACK_PACKAGE_CONTACT "skylume maintainers <maintainers@skylume.invalid>")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_FILE_NAME skylume-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/CPackPerGenerator.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/FixDebugPackages.cmake)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://skylume.invalid/")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${SKYLUME_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION x11)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "HTML overlay pinned over a game's window
 skylume shows one HTML5 page (WebKitGTK) in a borderless popup that stays
 over the window of the game that started it, lets the page send messages
 to the game, and tunnels the page's data requests to the game. This
 package holds the program, its web process extension and the stand-in
 tunnel library.")

set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME ${SKYLUME_DEB_LIBRARIES})
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION "game kit for hosting the skylume overlay
 libskylume-host starts skylume over a game's window and carries the
 page's messages both ways; libskylume-chanlink-server is the game's end
 of the stand-in tunnel. This package holds the shared libraries.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${SKYLUME_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${SKYLUME_DEB_LIBRARIES} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "pkg-config, libx11-dev, ${SKYLUME_DEB_RUNTIME}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "game kit for hosting the skylume overlay (development files)
 The C headers, pkg-config files and CMake package (skylume::host,
 skylume::chanlink-server) of the game kit, an example game and the
 studio's guides.")
include(CPack)
