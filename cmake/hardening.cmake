# Debian's hardening flags (fortify, stack protector, relro, bindnow), as dpkg-buildflags gives
# them, on the optimized builds of a Debian machine: the package is built from the default
# preset's folder. The build type keeps choosing -O and -g. Off where dpkg-buildflags is missing,
# in Debug (fortify needs optimization) and with the sanitizers; -DQUORVAN_DPKG_BUILDFLAGS=OFF
# for none. A packager's DEB_BUILD_MAINT_OPTIONS is kept; unset, it is hardening=+all.
find_program(QUORVAN_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
set(default OFF)
if(QUORVAN_DPKG_BUILDFLAGS_PROGRAM AND NOT WIN32 AND NOT QUORVAN_SANITIZE
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(default ON)
endif()
option(QUORVAN_DPKG_BUILDFLAGS "Build with the hardening flags of dpkg-buildflags" ${default})
unset(default)

# FLAG (CPPFLAGS, CXXFLAGS or LDFLAGS) as a list, less -O and -g.
function(quorvan_dpkg_buildflags flag out)
    set(options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
    if(NOT options)
        set(options hardening=+all)
    endif()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${options}
                ${QUORVAN_DPKG_BUILDFLAGS_PROGRAM} --get ${flag}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(value UNIX_COMMAND "${value}")
    list(FILTER value EXCLUDE REGEX "^-(O.*|g)$")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

if(QUORVAN_DPKG_BUILDFLAGS)
    if(NOT QUORVAN_DPKG_BUILDFLAGS_PROGRAM)
        message(FATAL_ERROR "QUORVAN_DPKG_BUILDFLAGS needs dpkg-buildflags (Debian's dpkg-dev)")
    endif()
    quorvan_dpkg_buildflags(CPPFLAGS cppflags)
    quorvan_dpkg_buildflags(CXXFLAGS cxxflags)
    quorvan_dpkg_buildflags(LDFLAGS ldflags)
    add_compile_options(${cppflags} ${cxxflags})
    add_link_options(${ldflags})
    message(STATUS "dpkg-buildflags: ${cppflags} ${cxxflags} | ${ldflags}")
endif()
