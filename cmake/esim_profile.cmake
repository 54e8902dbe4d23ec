# The eSIM provider's free test profile that the iPhone tools offer: its
# SM-DP+ address and activation code. Both are provider data supplied at
# build time; while either holds its placeholder the pages say that the build
# has no test profile. Included by constants.cmake, and run alone by a test:
#   cmake -DVADE_ESIM_SMDP_ADDRESS=... -DVADE_ESIM_ACTIVATION_CODE=... -P cmake/esim_profile.cmake
set(VADE_ESIM_SMDP_PLACEHOLDER "smdp.zuriz.invalid")
set(VADE_ESIM_CODE_PLACEHOLDER "PLACEHOLDER-000000")

# Sets VADE_ESIM_CONFIGURED in the caller: ON when both settings are
# supplied; stops the configuration when they are malformed or only one is.
function(vade_check_esim_profile)
  set(address "${VADE_ESIM_SMDP_ADDRESS}")
  set(code "${VADE_ESIM_ACTIVATION_CODE}")
  set(address_kept OFF)
  set(code_kept OFF)
  if(address STREQUAL VADE_ESIM_SMDP_PLACEHOLDER)
    set(address_kept ON)
  endif()
  if(code STREQUAL VADE_ESIM_CODE_PLACEHOLDER)
    set(code_kept ON)
  endif()
  if(address_kept AND code_kept)
    set(VADE_ESIM_CONFIGURED OFF PARENT_SCOPE)
    return()
  endif()
  if(address_kept OR code_kept)
    message(FATAL_ERROR "The eSIM test profile needs both VADE_ESIM_SMDP_ADDRESS and VADE_ESIM_ACTIVATION_CODE supplied, or neither")
  endif()
  # A host name: dot-separated labels of letters, digits and inner hyphens.
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  string(LENGTH "${address}" address_length)
  if(NOT address MATCHES "^${label}(\\.${label})+$" OR address_length GREATER 253)
    message(FATAL_ERROR "VADE_ESIM_SMDP_ADDRESS (${address}) is not a host name")
  endif()
  string(LENGTH "${code}" code_length)
  if(NOT code MATCHES "^[A-Za-z0-9]+(-[A-Za-z0-9]+)+$" OR NOT code_length EQUAL 18)
    message(FATAL_ERROR "VADE_ESIM_ACTIVATION_CODE (${code}) must be 18 characters: letters and digits in hyphen-separated groups")
  endif()
  set(VADE_ESIM_CONFIGURED ON PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT DEFINED VADE_ESIM_SMDP_ADDRESS)
    set(VADE_ESIM_SMDP_ADDRESS "${VADE_ESIM_SMDP_PLACEHOLDER}")
  endif()
  if(NOT DEFINED VADE_ESIM_ACTIVATION_CODE)
    set(VADE_ESIM_ACTIVATION_CODE "${VADE_ESIM_CODE_PLACEHOLDER}")
  endif()
  vade_check_esim_profile()
  message(STATUS "eSIM test profile: ${VADE_ESIM_CONFIGURED}")
endif()
