# The runtime bundle: the supplied files of VADE_RUNTIME_DIR and the programs
# built here, packed at build time by pack_runtime and embedded in
# vade_tools as constant data.
set(VADE_RUNTIME_DIR "${CMAKE_SOURCE_DIR}/runtime" CACHE PATH "Folder of the files carried in the runtime bundle")

add_executable(pack_runtime ${CMAKE_SOURCE_DIR}/cmake/pack_runtime.cpp)
target_link_libraries(pack_runtime PRIVATE vade_base PkgConfig::ZLIB)

file(GLOB_RECURSE vade_runtime_files CONFIGURE_DEPENDS "${VADE_RUNTIME_DIR}/*")

# The programs built here, each staged in a folder of its own beside its
# manifest (src/iphone/app_lister and src/iphone/ipsw_reader, defined later;
# each names its folder in VADE_BUNDLE_FOLDER and its sources in
# VADE_MANIFEST_SOURCES).
set(vade_bundled_programs vade_app_lister vade_ipsw_reader)
set(vade_runtime_built ${CMAKE_BINARY_DIR}/generated/runtime-built)
set(vade_runtime_built_stamp ${CMAKE_BINARY_DIR}/generated/runtime-built.stamp)
set(vade_stage_commands "")
set(vade_stage_depends "")
foreach(program IN LISTS vade_bundled_programs)
  list(APPEND vade_stage_commands
       COMMAND ${CMAKE_COMMAND} -DRUNTIME_DIR=${VADE_RUNTIME_DIR} -DFOLDER=$<TARGET_PROPERTY:${program},VADE_BUNDLE_FOLDER>
               -DPROGRAM=$<TARGET_FILE:${program}> -DSOURCE_ROOT=${CMAKE_SOURCE_DIR}
               "-DSOURCES=$<TARGET_PROPERTY:${program},VADE_MANIFEST_SOURCES>" -DOUT=${vade_runtime_built}
               -P ${CMAKE_SOURCE_DIR}/cmake/stage_bundled_program.cmake)
  list(APPEND vade_stage_depends ${program} $<TARGET_PROPERTY:${program},VADE_MANIFEST_SOURCES>)
endforeach()
add_custom_command(
  OUTPUT ${vade_runtime_built_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${vade_runtime_built}
  ${vade_stage_commands}
  COMMAND ${CMAKE_COMMAND} -E touch ${vade_runtime_built_stamp}
  DEPENDS ${vade_stage_depends} ${CMAKE_SOURCE_DIR}/cmake/stage_bundled_program.cmake ${vade_runtime_files}
  COMMENT "Staging the bundled programs for the runtime bundle"
  VERBATIM)

set(vade_runtime_gz ${CMAKE_BINARY_DIR}/generated/runtime_bundle.gz)
add_custom_command(
  OUTPUT ${vade_runtime_gz}
  COMMAND pack_runtime ${VADE_RUNTIME_DIR} ${vade_runtime_gz} ${vade_runtime_built}
  DEPENDS pack_runtime ${vade_runtime_files} ${vade_runtime_built_stamp}
  COMMENT "Packing the runtime bundle"
  VERBATIM)

set(vade_runtime_src ${CMAKE_BINARY_DIR}/generated/runtime_bundle_data.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/runtime_bundle_data.cpp.in ${vade_runtime_src} @ONLY)
set_source_files_properties(${vade_runtime_src} PROPERTIES OBJECT_DEPENDS ${vade_runtime_gz})
target_sources(vade_tools PRIVATE ${vade_runtime_src})
