# libmosquitto, serve --mqtt's client library, as the target mosquitto::mosquitto. Linux:
# Debian's libmosquitto-dev (with TLS). Windows: Debian ships no mingw-w64 build, so the client
# library of the same version's source package (which scripts/fetch-sources unpacks) is built
# here as a static library: without TLS, on Winsock, its loop thread on winpthreads. The broker,
# its plugins and the command-line clients are not built (the library needs none of cJSON).
if(TARGET mosquitto::mosquitto)
    return()
endif()
if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QUORVAN_MOSQUITTO REQUIRED IMPORTED_TARGET GLOBAL libmosquitto)
    add_library(mosquitto::mosquitto ALIAS PkgConfig::QUORVAN_MOSQUITTO)
    return()
endif()
set(QUORVAN_MOSQUITTO_SOURCE ${PROJECT_SOURCE_DIR}/build/third-party/mosquitto CACHE PATH
    "mosquitto's source tree (its lib/ holds the client library), as scripts/fetch-sources unpacks it")
if(NOT EXISTS ${QUORVAN_MOSQUITTO_SOURCE}/lib/mosquitto.c)
    message(FATAL_ERROR "mosquitto's source is not in ${QUORVAN_MOSQUITTO_SOURCE}: run "
                        "scripts/fetch-sources (or set QUORVAN_MOSQUITTO_SOURCE)")
endif()
set(lib ${QUORVAN_MOSQUITTO_SOURCE}/lib)
set(sources actions callbacks connect handle_auth handle_connack handle_disconnect handle_ping
    handle_pubackcomp handle_publish handle_pubrec handle_pubrel handle_suback handle_unsuback
    helpers logging_mosq loop memory_mosq messages_mosq misc_mosq mosquitto net_mosq_ocsp net_mosq
    options packet_datatypes packet_mosq property_mosq read_handle send_connect send_disconnect
    send_mosq send_publish send_subscribe send_unsubscribe socks_mosq srv_mosq strings_mosq
    thread_mosq time_mosq tls_mosq utf8_mosq util_mosq util_topic will_mosq)
list(TRANSFORM sources REPLACE "(.+)" "${lib}/\\1.c")
enable_language(C)
add_library(quorvan_mosquitto STATIC ${sources})
target_include_directories(quorvan_mosquitto PRIVATE ${QUORVAN_MOSQUITTO_SOURCE}
                           ${QUORVAN_MOSQUITTO_SOURCE}/deps ${lib})
# Its headers as a system's: the project's warnings are not its business.
target_include_directories(quorvan_mosquitto SYSTEM PUBLIC ${QUORVAN_MOSQUITTO_SOURCE}/include)
target_compile_definitions(quorvan_mosquitto PRIVATE WITH_THREADING WITH_SOCKS
                           PUBLIC LIBMOSQUITTO_STATIC)
target_compile_options(quorvan_mosquitto PRIVATE -w)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
target_link_libraries(quorvan_mosquitto PUBLIC ws2_32 Threads::Threads)
add_library(mosquitto::mosquitto ALIAS quorvan_mosquitto)
