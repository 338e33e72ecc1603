# serve's HTTP and JSON libraries, as the targets quorvan_httplib and nlohmann_json::nlohmann_json.
# Linux: Debian's cpp-httplib (its header and its library, built with OpenSSL) and nlohmann-json.
# Windows: Debian ships cpp-httplib split into a header of declarations and a Linux library, so
# the same version's single header, unpacked from Debian's source package by scripts/fetch-sources,
# is used header-only, without TLS. nlohmann-json's headers are the same for every system, but
# /usr/include itself must not be on mingw's path (glibc's headers would hide mingw's): a folder
# in the build tree holds a link to /usr/include/nlohmann alone.
if(TARGET quorvan_httplib)
    return()
endif()
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
    find_package(nlohmann_json 3 REQUIRED GLOBAL)
    add_library(quorvan_httplib INTERFACE)
    target_link_libraries(quorvan_httplib INTERFACE PkgConfig::HTTPLIB)
    return()
endif()

set(QUORVAN_HTTPLIB_SOURCE ${PROJECT_SOURCE_DIR}/build/third-party/httplib CACHE PATH
    "cpp-httplib's source tree (httplib.h at its top), as scripts/fetch-sources unpacks it")
set(QUORVAN_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH
    "nlohmann-json's header folder (nlohmann-json3-dev)")
set(header ${QUORVAN_HTTPLIB_SOURCE}/httplib.h)
if(NOT EXISTS ${header})
    message(FATAL_ERROR "cpp-httplib's source is not in ${QUORVAN_HTTPLIB_SOURCE}: run "
                        "scripts/fetch-sources (or set QUORVAN_HTTPLIB_SOURCE)")
endif()
file(STRINGS ${header} version REGEX "#define CPPHTTPLIB_VERSION ")
if(NOT version MATCHES "\"0\\.11\\.4\"")
    message(FATAL_ERROR "${header} is not cpp-httplib 0.11.4 (${version}): run scripts/fetch-sources")
endif()
if(NOT EXISTS ${QUORVAN_NLOHMANN_JSON_HEADERS}/json.hpp)
    message(FATAL_ERROR "no nlohmann/json.hpp in ${QUORVAN_NLOHMANN_JSON_HEADERS} (nlohmann-json3-dev)")
endif()

# Each library's headers alone, in a folder of its own; as a system's, whose warnings are not
# the project's business.
set(include ${PROJECT_BINARY_DIR}/third-party/include)
file(MAKE_DIRECTORY ${include}/httplib ${include}/json)
file(CREATE_LINK ${header} ${include}/httplib/httplib.h SYMBOLIC)
file(CREATE_LINK ${QUORVAN_NLOHMANN_JSON_HEADERS} ${include}/json/nlohmann SYMBOLIC)

add_library(quorvan_httplib INTERFACE)
target_include_directories(quorvan_httplib SYSTEM INTERFACE ${include}/httplib)
target_link_libraries(quorvan_httplib INTERFACE quorvan_winapi ws2_32)
# Room for a burst of clients connecting at once (its own default is 5).
target_compile_definitions(quorvan_httplib INTERFACE CPPHTTPLIB_LISTEN_BACKLOG=128)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${include}/json)
