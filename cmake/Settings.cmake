# Built-in settings of the program. Deployments set them at build time; the defaults are reserved
# names so that a build without them can reach nothing real.
set(VENTARO_APP_ID "com.ventaro.example.ventaro-desktop" CACHE STRING "Application identifier")
set(VENTARO_MAKER_NAME "Ventaro Example S.R.L." CACHE STRING "The maker's legal name (product authors)")
set(VENTARO_BACKEND_URL "https://api.ventaro.example" CACHE STRING "Backend base URL")
set(VENTARO_WEB_ORIGIN "https://app.ventaro.example" CACHE STRING "Web application origin")
set(VENTARO_UPDATE_URL "https://updates.ventaro.example/descargas/desktop/latest.json" CACHE STRING
  "Address of the update manifest (https)")
# The default key's secret half was thrown away when it was made: no package can ever verify against
# it, so a build that keeps the default installs no update. Deployments set their own signing key.
set(VENTARO_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUQ4MjNEQjYzOUUzNjEyQwpSV1FzWWVNNXRqMkNYWXZXMkEyOHJ6dnFlQ1RHV1JYdFZTL0ZjMlEyNGtjQ0dpUkJ4WXdFM1BRcQo="
  CACHE STRING "Update public key: the base64 text of a minisign public-key file (152 characters)")
# The map provider's script host and main domain, as https wildcard sources of the content policy.
set(VENTARO_MAP_SCRIPT_SOURCE "https://*.maps-api.example" CACHE STRING "Map provider's script source pattern")
set(VENTARO_MAP_DOMAIN_SOURCE "https://*.maps.example" CACHE STRING "Map provider's domain source pattern")
# The web client's built files, embedded as the asset bundle.
set(VENTARO_WEB_DIST_DIR "${PROJECT_SOURCE_DIR}/dist" CACHE PATH "The web client's build folder")

string(LENGTH "${VENTARO_UPDATE_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 0 AND NOT _pubkey_length EQUAL 152)
  message(FATAL_ERROR "VENTARO_UPDATE_PUBKEY must be the 152-character base64 text of a minisign public-key file")
endif()
foreach(_source VENTARO_MAP_SCRIPT_SOURCE VENTARO_MAP_DOMAIN_SOURCE)
  if(NOT "${${_source}}" MATCHES "^[!#-&(-:<-~]+$")
    message(FATAL_ERROR "${_source} must be one content-policy source without spaces, quotes or semicolons")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${VENTARO_WEB_DIST_DIR}")
  message(FATAL_ERROR "VENTARO_WEB_DIST_DIR is not a folder: ${VENTARO_WEB_DIST_DIR}")
endif()
# Held in the program relative to the repository, so no build machine's path is compiled in.
file(RELATIVE_PATH VENTARO_WEB_DIST_RELATIVE "${PROJECT_SOURCE_DIR}" "${VENTARO_WEB_DIST_DIR}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
