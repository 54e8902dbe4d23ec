# The Node and npm that build the pages and run their tests: the project's
# own in build/node (scripts/install-deps installs the version that
# scripts/lib/node.sh pins) unless VADE_NODE and VADE_NPM name others, else
# those on PATH. cmake/web_modules.cmake then holds the Node to every
# engines range of web/package-lock.json.

file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/lib/node.sh pin REGEX "^VADE_NODE_VERSION=")
string(REPLACE "VADE_NODE_VERSION=" "" VADE_NODE_PINNED "${pin}")
set(vade_own_node_bin ${CMAKE_SOURCE_DIR}/build/node/bin)

# A build folder configured before kept find_program's PATH lookups here;
# taken for a choice of the user's, they would outlive the project's own.
foreach(var VADE_NODE VADE_NPM)
  get_property(help CACHE ${var} PROPERTY HELPSTRING)
  if(help STREQUAL "Path to a program.")
    unset(${var} CACHE)
  endif()
endforeach()
set(VADE_NODE "" CACHE FILEPATH "The Node for the pages' tools (empty: build/node's, else PATH's)")
set(VADE_NPM "" CACHE FILEPATH "The npm for the pages' tools (empty: build/node's, else PATH's)")

foreach(tool node npm)
  string(TOUPPER "VADE_${tool}" var)
  if(NOT ${var})
    if(EXISTS ${vade_own_node_bin}/${tool})
      set(${var} ${vade_own_node_bin}/${tool})
    else()
      find_program(found ${tool} NO_CACHE)
      if(NOT found)
        message(FATAL_ERROR "No ${tool} found for the pages' tools: run scripts/install-deps, which installs "
                            "Node ${VADE_NODE_PINNED} and its npm into build/node, then configure again.")
      endif()
      set(${var} ${found})
      unset(found)
    endif()
  endif()
endforeach()
# npm, and the tools it starts by their `#!/usr/bin/env node` lines, find
# this Node first on PATH, in the pages' build and in every test.
get_filename_component(VADE_NODE_BIN ${VADE_NODE} DIRECTORY)
