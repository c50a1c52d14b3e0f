# The build's own rules: the flags every target we compile gets, the layer
# libraries and the tests. Flags belong to targets, never to a directory, so
# the web extension can go without the sanitizers by linking other targets.

include(GoogleTest)

# Warnings, for everything we compile.
add_library(skylume_warnings INTERFACE)
target_compile_options(skylume_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  $<$<BOOL:${SKYLUME_WERROR}>:-Werror>)
add_library(skylume::warnings ALIAS skylume_warnings)

# Warnings and the sanitizers, for everything that runs in the program's
# process or a test's.
add_library(skylume_flags INTERFACE)
target_link_libraries(skylume_flags INTERFACE skylume::warnings)
if(SKYLUME_SANITIZE)
  target_compile_options(skylume_flags INTERFACE -fsanitize=${SKYLUME_SANITIZE}
                         -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(skylume_flags INTERFACE -fsanitize=${SKYLUME_SANITIZE})
endif()
add_library(skylume::flags ALIAS skylume_flags)

# skylume_layer(NAME [SOURCES file...] [LINKS [PUBLIC|PRIVATE] item...] [PLAIN])
# skylume_NAME, also known as skylume::NAME: a static library of SOURCES whose
# headers are in the calling folder, or without SOURCES an interface library
# of headers. PLAIN adds skylume_NAME_plain (skylume::NAME_plain), the same
# sources without the sanitizers, for code loaded into WebKit's web process
# (which is not instrumented); its links to layers go to their plain variants.
function(skylume_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PLAIN" "" "SOURCES;LINKS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "skylume_layer(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(target skylume_${name})
  if(NOT arg_SOURCES)
    if(arg_PLAIN)
      message(FATAL_ERROR "skylume_layer(${name}): an interface library needs no plain variant")
    endif()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${arg_LINKS})
    add_library(skylume::${name} ALIAS ${target})
    return()
  endif()

  set(links ${arg_LINKS})
  if(links)
    list(GET links 0 first)
    if(NOT first MATCHES "^(PUBLIC|PRIVATE|INTERFACE)$")
      list(PREPEND links PUBLIC)
    endif()
  endif()

  add_library(${target} STATIC ${arg_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} ${links})
  target_link_libraries(${target} PRIVATE skylume::flags)
  add_library(skylume::${name} ALIAS ${target})

  if(arg_PLAIN)
    set(plain_links)
    foreach(item IN LISTS links)
      if(item MATCHES "^skylume::(.+)$")
        get_target_property(type skylume_${CMAKE_MATCH_1} TYPE)
        if(TARGET skylume::${CMAKE_MATCH_1}_plain)
          set(item skylume::${CMAKE_MATCH_1}_plain)
        elseif(NOT type STREQUAL "INTERFACE_LIBRARY")
          message(FATAL_ERROR "skylume_layer(${name}): ${item} has no plain variant")
        endif()
      endif()
      list(APPEND plain_links ${item})
    endforeach()
    add_library(${target}_plain STATIC ${arg_SOURCES})
    target_include_directories(${target}_plain PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target}_plain ${plain_links})
    target_link_libraries(${target}_plain PRIVATE skylume::warnings)
    add_library(skylume::${name}_plain ALIAS ${target}_plain)
  endif()
endfunction()

# The command that runs a program in a PID namespace of its own, when this
# machine lets us make one; else empty.
function(skylume_pid_namespace out)
  if(NOT DEFINED CACHE{SKYLUME_UNSHARE})
    set(command unshare --pid --fork --mount-proc)
    execute_process(COMMAND ${command} true RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      set(command "")
    endif()
    set(SKYLUME_UNSHARE "${command}" CACHE STRING "runs a test in a PID namespace of its own")
  endif()
  set(${out} "${SKYLUME_UNSHARE}" PARENT_SCOPE)
endfunction()

# skylume_test(NAME name SOURCES file... [LIBS item...] [LABELS label...]
#              [DEPENDS target...] [ENVIRONMENT VAR=value...] [TIMEOUT s]
#              [DISPLAY] [SERIAL] [OWN_PIDS] [PRE_TEST] [OWN_XVFB])
# A GoogleTest binary, each of its tests a ctest test.
#   DISPLAY   needs an X display: labelled x11, and listed when ctest runs
#             (under the display) rather than after the build
#   SERIAL    never beside another test
#   OWN_PIDS  each test in a PID namespace of its own (unshare), so it may
#             run beside others that end every process of the program's
#             name; SERIAL where no namespace can be made
#   PRE_TEST  listed when ctest runs
#   OWN_XVFB  the whole binary one test NAME, on an Xvfb of its own
function(skylume_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "DISPLAY;SERIAL;OWN_PIDS;PRE_TEST;OWN_XVFB" "NAME;TIMEOUT"
                        "SOURCES;LIBS;LABELS;DEPENDS;ENVIRONMENT")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAME OR NOT arg_SOURCES)
    message(FATAL_ERROR "skylume_test(${arg_NAME}): NAME and SOURCES, then options "
                        "(unknown: ${arg_UNPARSED_ARGUMENTS})")
  endif()
  set(name ${arg_NAME})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main skylume::flags)
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  if(arg_OWN_PIDS)
    skylume_pid_namespace(unshare)
    if(unshare)
      # ctest runs the binary, to list its tests and to run each, through it.
      set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${unshare})
      set(arg_SERIAL FALSE)
    else()
      set(arg_SERIAL TRUE)
    endif()
  endif()

  # Property names and values; a value may be a list.
  set(labels ${arg_LABELS})
  if(arg_DISPLAY)
    list(APPEND labels x11)
  endif()
  set(names LABELS)
  set(value_LABELS ${labels})
  if(arg_SERIAL)
    list(APPEND names RUN_SERIAL)
    set(value_RUN_SERIAL TRUE)
  endif()
  if(arg_TIMEOUT)
    list(APPEND names TIMEOUT)
    set(value_TIMEOUT ${arg_TIMEOUT})
  endif()
  if(arg_ENVIRONMENT)
    list(APPEND names ENVIRONMENT)
    set(value_ENVIRONMENT ${arg_ENVIRONMENT})
  endif()

  if(arg_OWN_XVFB)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a $<TARGET_FILE:${name}>)
    foreach(property IN LISTS names)
      set_property(TEST ${name} PROPERTY ${property} ${value_${property}})
    endforeach()
    return()
  endif()

  # gtest_discover_tests expands its properties once more on the way to
  # ctest; a ';' inside one value survives that only behind seven
  # backslashes, and an eighth is taken by the list they travel in here.
  string(REPEAT "\\" 8 escape)
  set(escaped)
  foreach(property IN LISTS names)
    string(REPLACE ";" "${escape};" value "${value_${property}}")
    list(APPEND escaped ${property} "${value}")
  endforeach()
  set(mode)
  if(arg_DISPLAY OR arg_PRE_TEST)
    set(mode DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${name} ${mode} DISCOVERY_TIMEOUT 30 PROPERTIES ${escaped})
endfunction()

# Fails the configuration when a target we compile has no flags: every one
# links skylume::flags, or skylume::warnings where it must not be sanitized,
# and then of our libraries only plain and header-only ones.
function(skylume_check_flags dir)
  get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if("skylume::flags" IN_LIST links)
      continue()
    endif()
    if(NOT "skylume::warnings" IN_LIST links)
      message(FATAL_ERROR "${target} (${dir}) links neither skylume::flags nor skylume::warnings")
    endif()
    foreach(item IN LISTS links)
      if(item MATCHES "^skylume::" AND NOT item MATCHES "_plain$")
        get_target_property(item_type ${item} TYPE)
        if(NOT item_type STREQUAL "INTERFACE_LIBRARY")
          message(FATAL_ERROR "${target} (${dir}) is not sanitized but links ${item}")
        endif()
      endif()
    endforeach()
  endforeach()
  get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    skylume_check_flags(${subdir})
  endforeach()
endfunction()
