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

# Sign-in service. The maker's hosts are not ours to know; placeholders until
# the real origins are supplied at build time.
set(VADE_AUTH_API_URL "https://auth.zuriz.invalid" CACHE STRING "Sign-in service API origin (https, path /)")
set(VADE_AUTH_AUTHORIZE_URL "https://auth.zuriz.invalid/vade/authorize" CACHE STRING "Sign-in service authorize page (https, path /vade/authorize)")
set(VADE_AUTH_CLIENT_ID "ruzozivev-desktop" CACHE STRING "Client id sent to the sign-in service")
set(VADE_AUTH_USER_AGENT "RuzozIvev/0.1" CACHE STRING "User-Agent of requests to the sign-in service")

# Remote analysis service: an https origin with path "/"; a placeholder host
# until the maker's origin is supplied at build time.
set(VADE_ANALYSIS_ORIGIN "https://analysis.zuriz.invalid/" CACHE STRING "Remote analysis service origin (https, path /)")

# The eSIM provider's free test profile, offered on the iPhone tools tab: its
# SM-DP+ address and activation code, placeholders until the provider's are
# supplied at build time. The pages' build makes the QR image from them.
include(${CMAKE_SOURCE_DIR}/cmake/esim_profile.cmake)
set(VADE_ESIM_SMDP_ADDRESS "${VADE_ESIM_SMDP_PLACEHOLDER}" CACHE STRING "SM-DP+ address of the eSIM test profile (a host name)")
set(VADE_ESIM_ACTIVATION_CODE "${VADE_ESIM_CODE_PLACEHOLDER}" CACHE STRING "Activation code of the eSIM test profile (18 characters: letters and digits in hyphen-separated groups)")
vade_check_esim_profile()

# Updates. The trust key is the public half of the release signing key; the
# maker's key is not ours to know, so the placeholder is the public half of a
# key pair whose private half was thrown away (nothing verifies against it
# until the real key is supplied at build time). The prefix is shared with the
# signing tool; the target triple names this build's platform.
set(VADE_UPDATE_TRUST_KEY "QniQz+a4I962ldJBnKMdKLUh+2Q80O2vWmyhh/OkdFQ=" CACHE STRING "Release trust key (44 characters of standard Base64)")
set(VADE_UPDATE_SIGNED_PREFIX "VADE-RELEASE-META-V1" CACHE STRING "Signed-message prefix of release metadata (20 printable ASCII characters)")
set(VADE_UPDATE_TARGET "x86_64-unknown-linux-gnu" CACHE STRING "Target triple that releases must name")
set(VADE_UPDATE_CHANNEL "stable" CACHE STRING "Release channel")
# The update service (https, path "/"); the maker's host is not ours to know.
set(VADE_UPDATE_ORIGIN "https://updates.vezivovezi.invalid/" CACHE STRING "Origin of the update service")

# Platform-tools package for Linux: one versioned archive and its published
# SHA-256, both fixed at build time, so that nothing but that exact package
# is ever unpacked or run. The two change together.
set(VADE_PLATFORM_TOOLS_URL "https://dl.google.com/android/repository/platform-tools_r35.0.2-linux.zip" CACHE STRING "Versioned address of the Linux platform-tools package (https)")
set(VADE_PLATFORM_TOOLS_SHA256 "acfdcccb123a8718c46c46c059b2f621140194e5ec1ac9d81715be3d6ab6cd0a" CACHE STRING "SHA-256 of that package, 64 lowercase hexadecimal digits")
# Builds configured before it was pinned cached a placeholder of zeros, which
# matches no package and so refused every installation.
if(VADE_PLATFORM_TOOLS_SHA256 STREQUAL "0000000000000000000000000000000000000000000000000000000000000000")
  set(VADE_PLATFORM_TOOLS_SHA256 "acfdcccb123a8718c46c46c059b2f621140194e5ec1ac9d81715be3d6ab6cd0a" CACHE STRING "SHA-256 of that package, 64 lowercase hexadecimal digits" FORCE)
endif()

# A CA file the HTTPS client trusts in place of the system's roots: the local
# stand-ins' CA in the local variant only; empty (the system's roots) in every
# other build, which cmake/local_standins.cmake enforces.
set(VADE_TLS_CA_FILE "" CACHE STRING "CA file trusted in place of the system's roots (local variant only)")
include(${CMAKE_SOURCE_DIR}/cmake/local_standins.cmake)
vade_check_local_standins()

configure_file(${CMAKE_SOURCE_DIR}/cmake/vade_config.h.in ${CMAKE_BINARY_DIR}/generated/vade_config.h @ONLY)
