# Stages the app-listing program built here for the runtime bundle, as
# iphone-tools/ZurizIPhoneApps beside iphone-tools/manifest.json:
#   cmake -DRUNTIME_DIR=<supplied files> -DPROGRAM=<built program> -DSOURCE_ROOT=<source tree>
#         -DSOURCES=<its source files> -DOUT=<staging folder> -P stage_app_lister.cmake
# The manifest holds exeSha256, the program's SHA-256, and sourceSha256, the
# SHA-256 of a sha256sum-style listing of its sources ("<digest>  <path from
# the source tree>\n" per file, by path). A program or manifest supplied in
# RUNTIME_DIR wins, and the two go together: nothing is staged then, so a
# supplied program never meets a manifest made for another.
foreach(var RUNTIME_DIR PROGRAM SOURCE_ROOT SOURCES OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "stage_app_lister: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
if(EXISTS "${RUNTIME_DIR}/iphone-tools/ZurizIPhoneApps" OR EXISTS "${RUNTIME_DIR}/iphone-tools/manifest.json")
  return()
endif()

set(listing "")
set(paths "")
foreach(source IN LISTS SOURCES)
  file(RELATIVE_PATH rel "${SOURCE_ROOT}" "${source}")
  list(APPEND paths "${rel}")
endforeach()
list(SORT paths)
foreach(rel IN LISTS paths)
  file(SHA256 "${SOURCE_ROOT}/${rel}" digest)
  string(APPEND listing "${digest}  ${rel}\n")
endforeach()
string(SHA256 source_digest "${listing}")

file(MAKE_DIRECTORY "${OUT}/iphone-tools")
file(COPY_FILE "${PROGRAM}" "${OUT}/iphone-tools/ZurizIPhoneApps")
file(SHA256 "${OUT}/iphone-tools/ZurizIPhoneApps" exe_digest)
file(WRITE "${OUT}/iphone-tools/manifest.json"
     "{\"sourceSha256\":\"${source_digest}\",\"exeSha256\":\"${exe_digest}\"}\n")
