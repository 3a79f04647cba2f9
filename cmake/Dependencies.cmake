find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED COMPONENTS url CONFIG)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# Boost.Asio with C++20 coroutines, header only. Boost.URL is compiled.
add_library(ventaro_asio INTERFACE)
target_link_libraries(ventaro_asio INTERFACE Boost::headers Boost::url Threads::Threads)
target_compile_definitions(ventaro_asio INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)

# Libraries of the core (no GTK or WebKit here).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# SQLCipher reports the SQLite version it is built on; upserts and the JSON functions need 3.46.
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher>=3.46)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

# The Linux platform layer.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 gio-2.0)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(SERIALPORT REQUIRED IMPORTED_TARGET libserialport)
# libcups has no pkg-config file on Debian 12.
find_library(CUPS_LIBRARY cups REQUIRED)
find_path(CUPS_INCLUDE_DIR cups/cups.h REQUIRED)
add_library(ventaro_cups INTERFACE)
target_link_libraries(ventaro_cups INTERFACE ${CUPS_LIBRARY})
target_include_directories(ventaro_cups INTERFACE ${CUPS_INCLUDE_DIR})
