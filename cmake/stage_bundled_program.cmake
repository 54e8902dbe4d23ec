# Stages one program built here for the runtime bundle, as <FOLDER>/<its file
# name> beside <FOLDER>/manifest.json:
#   cmake -DRUNTIME_DIR=<supplied files> -DFOLDER=<its folder in the bundle> -DPROGRAM=<built program>
#         -DSOURCE_ROOT=<source tree> -DSOURCES=<its source files> -DOUT=<staging folder>
#         -P stage_bundled_program.cmake
# The manifest holds exeSha256, the program's SHA-256, and sourceSha256, the
# SHA-256 of a sha256sum-style listing of its sources ("<digest>  <path from
# the source tree>\n" per file, by path). The program's folder in OUT is made
# anew; the other programs' folders beside it are left alone. A program or
# manifest supplied in RUNTIME_DIR/<FOLDER> wins, and the two go together:
# nothing is staged then, so a supplied program never meets a manifest made
# for another.
foreach(var RUNTIME_DIR FOLDER PROGRAM SOURCE_ROOT SOURCES OUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "stage_bundled_program: ${var} is not set")
  endif()
endforeach()

get_filename_component(name "${PROGRAM}" NAME)
file(REMOVE_RECURSE "${OUT}/${FOLDER}")
file(MAKE_DIRECTORY "${OUT}")
if(EXISTS "${RUNTIME_DIR}/${FOLDER}/${name}" OR EXISTS "${RUNTIME_DIR}/${FOLDER}/manifest.json")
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

file(MAKE_DIRECTORY "${OUT}/${FOLDER}")
file(COPY_FILE "${PROGRAM}" "${OUT}/${FOLDER}/${name}")
file(SHA256 "${OUT}/${FOLDER}/${name}" exe_digest)
file(WRITE "${OUT}/${FOLDER}/manifest.json"
     "{\"sourceSha256\":\"${source_digest}\",\"exeSha256\":\"${exe_digest}\"}\n")
