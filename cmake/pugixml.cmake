# pugixml, as the target pugixml::pugixml. Linux: Debian's libpugixml-dev. Windows: Debian ships
# no mingw-w64 build, so the same version's source, unpacked from Debian's source package by
# scripts/fetch-sources, is built here as a static library.
if(TARGET pugixml::pugixml)
    return()
endif()
if(NOT WIN32)
    find_package(pugixml REQUIRED)
    return()
endif()
set(QUORVAN_PUGIXML_SOURCE ${PROJECT_SOURCE_DIR}/build/third-party/pugixml CACHE PATH
    "pugixml's source tree (its src/ holds pugixml.cpp), as scripts/fetch-sources unpacks it")
if(NOT EXISTS ${QUORVAN_PUGIXML_SOURCE}/src/pugixml.cpp)
    message(FATAL_ERROR "pugixml's source is not in ${QUORVAN_PUGIXML_SOURCE}: run "
                        "scripts/fetch-sources (or set QUORVAN_PUGIXML_SOURCE)")
endif()
add_library(quorvan_pugixml STATIC ${QUORVAN_PUGIXML_SOURCE}/src/pugixml.cpp)
# Its headers as a system's: the project's warnings are not its business.
target_include_directories(quorvan_pugixml SYSTEM PUBLIC ${QUORVAN_PUGIXML_SOURCE}/src)
target_compile_options(quorvan_pugixml PRIVATE -w)
add_library(pugixml::pugixml ALIAS quorvan_pugixml)
