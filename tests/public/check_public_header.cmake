# Compiles one public header alone in a translation unit of its own and fails when it does not
# compile, or when it reaches a header that a host application may not have: one of the library's
# own internal headers or a third-party library's.
#
#   cmake -DCOMPILER=<c++> -DHEADER=zarvo/parla/x.hpp -DINCLUDE_DIRS=<dir;dir> -DSOURCE_ROOT=<dir>
#         -DWORK_DIR=<dir> -P check_public_header.cmake

string(MAKE_C_IDENTIFIER "${HEADER}" unit_name)
set(unit "${WORK_DIR}/${unit_name}.cpp")
set(deps "${WORK_DIR}/${unit_name}.d")
file(MAKE_DIRECTORY "${WORK_DIR}")
# Included twice: the second inclusion must add nothing.
file(WRITE "${unit}" "#include \"${HEADER}\"\n#include \"${HEADER}\"\n")

set(include_flags "")
foreach(dir IN LISTS INCLUDE_DIRS)
    list(APPEND include_flags "-I${dir}")
endforeach()

execute_process(
    COMMAND "${COMPILER}" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
            -Werror ${include_flags} -MD -MF "${deps}" "${unit}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HEADER} does not compile on its own:\n${output}")
endif()

file(READ "${deps}" dependencies)
string(REGEX REPLACE "\\\\\n" " " dependencies "${dependencies}")
string(REGEX REPLACE "^[^:]*:" "" dependencies "${dependencies}")
separate_arguments(dependencies)
foreach(dependency IN LISTS dependencies)
    cmake_path(NORMAL_PATH dependency)
    if(dependency STREQUAL unit)
        continue()
    endif()
    set(public FALSE)
    foreach(dir IN LISTS INCLUDE_DIRS)
        cmake_path(IS_PREFIX dir "${dependency}" NORMALIZE inside)
        if(inside)
            set(public TRUE)
        endif()
    endforeach()
    cmake_path(IS_PREFIX SOURCE_ROOT "${dependency}" NORMALIZE in_project)
    if(in_project AND NOT public)
        message(FATAL_ERROR "${HEADER} reaches a header outside the public tree: ${dependency}")
    endif()
    if(dependency MATCHES "/(boost|spdlog|fmt|openssl|gtest|gmock|benchmark)/")
        message(FATAL_ERROR "${HEADER} reaches a third-party header: ${dependency}")
    endif()
endforeach()
