# Built-in constants of the product, as cache variables, into one generated
# header (vade_config.h). The product has no run-time override; tests inject
# other values through constructors.
set(VADE_APP_IDENTIFIER "com.vezivovezi.vade" CACHE STRING "Application identifier (data folder, vault service, release product)")
set(VADE_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version")

configure_file(${CMAKE_SOURCE_DIR}/cmake/vade_config.h.in ${CMAKE_BINARY_DIR}/generated/vade_config.h @ONLY)
