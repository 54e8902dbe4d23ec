# The runtime bundle: the supplied files of VADE_RUNTIME_DIR and the app-listing
# program built here, packed at build time by pack_runtime and embedded in
# vade_tools as constant data.
set(VADE_RUNTIME_DIR "${CMAKE_SOURCE_DIR}/runtime" CACHE PATH "Folder of the files carried in the runtime bundle")

add_executable(pack_runtime ${CMAKE_SOURCE_DIR}/cmake/pack_runtime.cpp)
target_link_libraries(pack_runtime PRIVATE vade_base PkgConfig::ZLIB)

file(GLOB_RECURSE vade_runtime_files CONFIGURE_DEPENDS "${VADE_RUNTIME_DIR}/*")

# The built files, staged in a folder of their own: the app lister
# (src/iphone/app_lister, defined later) beside its manifest.
set(vade_runtime_built ${CMAKE_BINARY_DIR}/generated/runtime-built)
set(vade_runtime_built_stamp ${CMAKE_BINARY_DIR}/generated/runtime-built.stamp)
add_custom_command(
  OUTPUT ${vade_runtime_built_stamp}
  COMMAND ${CMAKE_COMMAND} -DRUNTIME_DIR=${VADE_RUNTIME_DIR} -DPROGRAM=$<TARGET_FILE:vade_app_lister>
          -DSOURCE_ROOT=${CMAKE_SOURCE_DIR} "-DSOURCES=$<TARGET_PROPERTY:vade_app_lister,VADE_MANIFEST_SOURCES>"
          -DOUT=${vade_runtime_built} -P ${CMAKE_SOURCE_DIR}/cmake/stage_app_lister.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${vade_runtime_built_stamp}
  DEPENDS vade_app_lister $<TARGET_PROPERTY:vade_app_lister,VADE_MANIFEST_SOURCES>
          ${CMAKE_SOURCE_DIR}/cmake/stage_app_lister.cmake ${vade_runtime_files}
  COMMENT "Staging the app lister for the runtime bundle"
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
