# Run by cpack after packaging: CPack's -dbgsym packages may list their files
# by build paths in md5sums and carry no docs. Each is rebuilt with the
# md5sums of its own files and, as Debian's are, its doc folder a link to
# that of the package it serves.
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT file MATCHES "\\.ddeb$")
    continue()
  endif()
  set(root ${file}.root)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb -R ${file} ${root} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -f ${file} Package OUTPUT_VARIABLE package
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE contents RELATIVE ${root} ${root}/usr/*)
  list(SORT contents)
  set(sums "")
  foreach(path IN LISTS contents)
    file(MD5 ${root}/${path} sum)
    string(APPEND sums "${sum}  ${path}\n")
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")
  string(REGEX REPLACE "-dbgsym$" "" served ${package})
  file(MAKE_DIRECTORY ${root}/usr/share/doc)
  file(CREATE_LINK ${served} ${root}/usr/share/doc/${package} SYMBOLIC)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${root} ${file}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
