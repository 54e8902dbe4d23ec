# Whether web/node_modules holds what the pages' build runs: the packages
# that web/package-lock.json pins, installed after its last change (npm
# records what it installed in node_modules/.package-lock.json, which
# scripts/install-deps reads the same way), and every program that the
# build script of web/package.json starts. Without them the build stopped
# deep inside with "vue-tsc: not found".
# Included at configure time, and run by the pages' build before it starts
# (cmake -DVADE_WEB_DIR=... -DVADE_WEB_THEN=... -P), so node_modules removed
# or made stale after configuring is told the same way.
function(vade_check_web_modules web_dir then)
  set(modules ${web_dir}/node_modules)
  set(fix "run `npm ci` in web/ (or scripts/install-deps), then ${then}")
  if(NOT IS_DIRECTORY ${modules})
    message(FATAL_ERROR "web/node_modules is missing: ${fix}.")
  endif()
  if(NOT EXISTS ${modules}/.package-lock.json OR
     "${web_dir}/package-lock.json" IS_NEWER_THAN "${modules}/.package-lock.json")
    message(FATAL_ERROR "web/node_modules is older than web/package-lock.json: ${fix}.")
  endif()
  # npm runs each command of the script with node_modules/.bin first on its
  # PATH; node itself is looked for apart (VADE_NODE).
  file(READ ${web_dir}/package.json package)
  string(JSON script GET "${package}" scripts build)
  string(REGEX REPLACE "&&|\\|\\||[;|]" ";" commands "${script}")
  set(lacking)
  foreach(command IN LISTS commands)
    string(STRIP "${command}" command)
    string(REGEX MATCH "^[^ \t]+" program "${command}")
    if(program AND NOT program STREQUAL "node" AND NOT EXISTS ${modules}/.bin/${program})
      list(APPEND lacking ${program})
    endif()
  endforeach()
  if(lacking)
    list(JOIN lacking ", " lacking)
    message(FATAL_ERROR "web/node_modules lacks ${lacking}, which the pages' build runs: ${fix}.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  vade_check_web_modules(${VADE_WEB_DIR} "${VADE_WEB_THEN}")
endif()
