# Built-in constants of the product, as cache variables, into one generated
# header (vade_config.h). The product has no run-time override; tests inject
# other values through constructors.
set(VADE_APP_IDENTIFIER "com.vezivovezi.vade" CACHE STRING "Application identifier (data folder, vault service, release product)")
set(VADE_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version")

set(VADE_PRODUCT_NAME "Zuriz Vade" CACHE STRING "Product name (window title, package information)")
set(VADE_DESCRIPTION "Zuriz Vade desktop" CACHE STRING "Package description")
set(VADE_COMPONENT_NAME "zuriz-vade-desktop" CACHE STRING "Component name in the package information")
set(VADE_AUTHORS "" CACHE STRING "Authors in the package information")
set(VADE_PLATFORM "linux" CACHE STRING "Platform the desktop shell reports to its pages")

configure_file(${CMAKE_SOURCE_DIR}/cmake/vade_config.h.in ${CMAKE_BINARY_DIR}/generated/vade_config.h @ONLY)
