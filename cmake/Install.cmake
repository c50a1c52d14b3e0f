# The installed tree, relocatable: the program finds its parts beside its own
# executable, so the tree works wherever it is unpacked.
#   <libdir>/skylume/      skylume, libchanlink.so (the stand-in), web-extensions/,
#                          minimal-game and its page
#   bin/skylume            a relative link to the program
#   <libdir>/              libskylume-host, libskylume-chanlink-server
#   <libdir>/pkgconfig/    skylume-host.pc, skylume-chanlink-server.pc
#   <libdir>/cmake/skylume-host/  the CMake package (skylume::host,
#                          skylume::chanlink-server)
#   include/skylume/       host.h, chanlink.h, chanlink-server.h, common.h, version.h
#   share/skylume/examples minimal-game.c, minimal-game.html, CMakeLists.txt
include(GNUInstallDirs)
set(SKYLUME_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/skylume)

install(TARGETS skylume chanlink RUNTIME DESTINATION ${SKYLUME_PROGRAM_DIR}
        LIBRARY DESTINATION ${SKYLUME_PROGRAM_DIR})
install(TARGETS skylume_webext LIBRARY DESTINATION ${SKYLUME_PROGRAM_DIR}/web-extensions)
install(CODE "file(MAKE_DIRECTORY \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
  file(CREATE_LINK ../${SKYLUME_PROGRAM_DIR}/skylume
       \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/skylume SYMBOLIC)")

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

# The example: its source for studios, and a built copy beside the program.
install(FILES examples/minimal-game.c examples/minimal-game.html
        DESTINATION ${CMAKE_INSTALL_DATADIR}/skylume/examples COMPONENT development)
install(FILES examples/CMakeLists.studio.txt RENAME CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/skylume/examples COMPONENT development)
install(TARGETS minimal-game RUNTIME DESTINATION ${SKYLUME_PROGRAM_DIR})
install(FILES examples/minimal-game.html DESTINATION ${SKYLUME_PROGRAM_DIR})
file(RELATIVE_PATH SKYLUME_PROGRAM_TO_LIBDIR /${SKYLUME_PROGRAM_DIR} /${CMAKE_INSTALL_LIBDIR})
set_target_properties(minimal-game PROPERTIES INSTALL_RPATH "$ORIGIN/${SKYLUME_PROGRAM_TO_LIBDIR}")

# Packages: cmake --build build --target package (or cpack in build/).
set(CPACK_PACKAGE_NAME skylume)
set(CPACK_PACKAGE_VENDOR skylume)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTML overlay pinned over a game's window, and the game's kit")
set(CPACK_PACKAGE_CONTACT "skylume maintainers <maintainers@skylume.invalid>")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_PACKAGE_FILE_NAME skylume-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# Runtime dependencies from the binaries' own needs (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIVATE_LIBRARIES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
