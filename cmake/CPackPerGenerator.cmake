# Read by cpack for each generator: the Debian packages leave out the built
# example (its source is in libskylume-dev); the .tar.gz is the whole tree.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL runtime libraries development)
else()
  set(CPACK_COMPONENTS_ALL runtime libraries development example)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
endif()
