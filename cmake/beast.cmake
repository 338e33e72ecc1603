# serve's HTTP and JSON libraries, as the targets quorvan_beast and nlohmann_json::nlohmann_json:
# Boost's Beast and Asio (header-only, Debian's libboost-dev) and nlohmann-json.
# Linux: with OpenSSL for TLS (libssl-dev). Windows: without TLS, on Winsock; the headers are the
# same for every system, but /usr/include itself must not be on mingw's path (glibc's headers
# would hide mingw's): a folder in the build tree holds a link to /usr/include/boost (and one to
# /usr/include/nlohmann) alone.
if(TARGET quorvan_beast)
    return()
endif()
add_library(quorvan_beast INTERFACE)
# Asio's deprecated parts left out; Beast's text views are the standard's.
target_compile_definitions(quorvan_beast INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
if(NOT WIN32)
    find_package(Boost 1.81 REQUIRED)
    find_package(OpenSSL REQUIRED)
    find_package(nlohmann_json 3 REQUIRED GLOBAL)
    target_link_libraries(quorvan_beast INTERFACE Boost::headers OpenSSL::SSL OpenSSL::Crypto)
    return()
endif()

set(QUORVAN_BOOST_HEADERS /usr/include/boost CACHE PATH "Boost's header folder (libboost-dev)")
set(QUORVAN_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH
    "nlohmann-json's header folder (nlohmann-json3-dev)")
if(NOT EXISTS ${QUORVAN_BOOST_HEADERS}/beast.hpp)
    message(FATAL_ERROR "no boost/beast.hpp in ${QUORVAN_BOOST_HEADERS} (libboost-dev)")
endif()
if(NOT EXISTS ${QUORVAN_NLOHMANN_JSON_HEADERS}/json.hpp)
    message(FATAL_ERROR "no nlohmann/json.hpp in ${QUORVAN_NLOHMANN_JSON_HEADERS} (nlohmann-json3-dev)")
endif()

# Each library's headers alone, in a folder of its own; as a system's, whose warnings are not
# the project's business.
set(include ${PROJECT_BINARY_DIR}/third-party/include)
file(MAKE_DIRECTORY ${include}/boost ${include}/json)
file(CREATE_LINK ${QUORVAN_BOOST_HEADERS} ${include}/boost/boost SYMBOLIC)
file(CREATE_LINK ${QUORVAN_NLOHMANN_JSON_HEADERS} ${include}/json/nlohmann SYMBOLIC)

target_include_directories(quorvan_beast SYSTEM INTERFACE ${include}/boost)
# Asio on Winsock, for the Windows version that quorvan_winapi names (_WIN32_WINNT).
target_link_libraries(quorvan_beast INTERFACE quorvan_winapi ws2_32 mswsock)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${include}/json)
