# The serve tests' and benchmark's HTTP client, as the target quorvan_http_test_client: Debian's
# cpp-httplib (built with OpenSSL). Linux only: the tests run on Linux, against the Windows
# program under Wine too. The program itself does not use it (cmake/beast.cmake).
if(TARGET quorvan_http_test_client)
    return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)  # the page's hashes, as a browser takes them
add_library(quorvan_http_test_client INTERFACE)
target_link_libraries(quorvan_http_test_client INTERFACE PkgConfig::HTTPLIB
                      nlohmann_json::nlohmann_json OpenSSL::Crypto)
