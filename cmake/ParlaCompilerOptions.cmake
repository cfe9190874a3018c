# Warning, sanitizer and cache settings shared by every target of the project.

find_program(PARLA_CCACHE ccache)
if(PARLA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER "${PARLA_CCACHE}")
endif()

# lld links the many test programs, each with the whole static library and its debug
# information, several times faster than the default linker.
option(PARLA_USE_LLD "Link with lld where the compiler can use it" ON)
if(PARLA_USE_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=lld" PARLA_HAVE_LLD)
    if(PARLA_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

add_library(parla_warnings INTERFACE)
target_compile_options(parla_warnings INTERFACE -Wall -Wextra -Wpedantic
                                                $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
                                                -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(PARLA_WERROR)
    target_compile_options(parla_warnings INTERFACE -Werror)
endif()

if(PARLA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    # ThreadSanitizer does not model the fences of Asio's handler invocation; the scheduler's
    # mutex, which it does model, is what orders a post before its handler.
    add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
    add_link_options(-fsanitize=thread)
elseif(PARLA_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(NOT PARLA_SANITIZE STREQUAL "")
    message(FATAL_ERROR "PARLA_SANITIZE must be empty, 'thread' or 'address'")
endif()

# Shared libraries are linked with every symbol resolved, except where the sanitizer runtime is
# supplied by the executable at load time (clang links it into programs only).
set(PARLA_NO_UNDEFINED "LINKER:--no-undefined")
if(PARLA_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(PARLA_NO_UNDEFINED "")
endif()
