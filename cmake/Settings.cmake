# Built-in settings of the program. Deployments set them at build time; the defaults are reserved
# names so that a build without them can reach nothing real.
set(VENTARO_APP_ID "com.ventaro.example.ventaro-desktop" CACHE STRING "Application identifier")
set(VENTARO_BACKEND_URL "https://api.ventaro.example" CACHE STRING "Backend base URL")
set(VENTARO_WEB_ORIGIN "https://app.ventaro.example" CACHE STRING "Web application origin")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.h.in ${CMAKE_BINARY_DIR}/generated/build_info.h @ONLY)
