# The project's warnings, for its own build and for the host build beside a cross build. They are
# errors only where asked for (QUORVAN_WERROR, on in every preset and in CI): a packager's or a
# newer compiler may warn where ours does not, and that must not stop a plain build.
option(QUORVAN_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(QUORVAN_WERROR)
    add_compile_options(-Werror)
endif()

# GCC 12 at -O3 (Release) sees an overlap in libstdc++'s inlined `"literal" + std::string&&` that
# cannot be (GCC bug 105329): in the sources where it does, it stays a warning. DIR: the sources'
# folder (absolute), once it was added.
function(quorvan_gcc12_restrict_false_positive dir)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
       AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        list(TRANSFORM ARGN PREPEND ${dir}/)
        set_property(SOURCE ${ARGN} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS
                     $<$<CONFIG:Release>:-Wno-error=restrict>)
    endif()
endfunction()
