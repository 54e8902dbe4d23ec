# The local variant (`scripts/run --local`) points the service origins at the
# stand-ins on 127.0.0.1 and trusts their CA; every other build must do
# neither. Included by constants.cmake, and run alone by a test:
#   cmake -DVADE_LOCAL_STANDINS=OFF -DVADE_ANALYSIS_ORIGIN=... -P cmake/local_standins.cmake
option(VADE_LOCAL_STANDINS "Build the local variant whose services are the stand-ins on 127.0.0.1" OFF)

function(vade_check_local_standins)
  set(loopback "^https://(127\\.|localhost|\\[::1\\])")
  set(origins VADE_AUTH_API_URL VADE_AUTH_AUTHORIZE_URL VADE_ANALYSIS_ORIGIN VADE_UPDATE_ORIGIN)
  if(VADE_LOCAL_STANDINS)
    if(NOT VADE_TLS_CA_FILE MATCHES "^/")
      message(FATAL_ERROR "VADE_LOCAL_STANDINS needs VADE_TLS_CA_FILE, the absolute path of the stand-ins' CA")
    endif()
    foreach(name ${origins})
      if(NOT ${name} MATCHES "${loopback}")
        message(FATAL_ERROR "VADE_LOCAL_STANDINS: ${name} (${${name}}) is not a stand-in on 127.0.0.1")
      endif()
    endforeach()
    return()
  endif()
  if(NOT "${VADE_TLS_CA_FILE}" STREQUAL "")
    message(FATAL_ERROR "VADE_TLS_CA_FILE is only for the local variant (-DVADE_LOCAL_STANDINS=ON)")
  endif()
  foreach(name ${origins})
    if(${name} MATCHES "${loopback}")
      message(FATAL_ERROR "${name} (${${name}}) names a local stand-in; only the local variant (-DVADE_LOCAL_STANDINS=ON) may")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  vade_check_local_standins()
endif()
