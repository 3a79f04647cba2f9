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
