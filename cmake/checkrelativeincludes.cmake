# Fails when a source reaches out of its folder with a relative include ("../"). Each layer reaches
# another only as "<folder>/name.h" through that layer's include root, where the build refuses what
# the layering forbids; a relative path would pass by it.
#
#   cmake -DFOLDERS="<folder>;…" -DSTAMP=<file> -P checkrelativeincludes.cmake
#       checks every .h, .cpp and .c below the folders and touches STAMP when none offends.
#   cmake -DSELF_TEST=ON -DWORK=<folder> -P checkrelativeincludes.cmake
#       shows that the check refuses such an include and lets the others pass.

cmake_minimum_required(VERSION 3.21)

set(relative_include "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*\\.\\./[^\n]*")

# Sets `result` to the offending lines below `folders`, each as "file:line: text".
function(find_relative_includes result folders)
    set(offences)
    foreach(folder IN LISTS folders)
        file(GLOB_RECURSE sources LIST_DIRECTORIES false ${folder}/*.h ${folder}/*.cpp ${folder}/*.c)
        foreach(source IN LISTS sources)
            file(STRINGS ${source} found REGEX "${relative_include}")
            if(NOT found)
                continue()
            endif()
            # The line numbers, counted only in the rare file that offends.
            file(READ ${source} text)
            foreach(line IN LISTS found)
                string(FIND "${text}" "${line}" at)
                string(SUBSTRING "${text}" 0 ${at} before)
                string(REGEX MATCHALL "\n" breaks "${before}")
                list(LENGTH breaks number)
                math(EXPR number "${number} + 1")
                list(APPEND offences "${source}:${number}: ${line}")
            endforeach()
        endforeach()
    endforeach()
    set(${result} "${offences}" PARENT_SCOPE)
endfunction()

if(SELF_TEST)
    file(REMOVE_RECURSE ${WORK})
    file(WRITE ${WORK}/reaching/layer/a.cpp "#include \"layer/a.h\"\n  #  include \"../other/b.h\"\n")
    file(WRITE ${WORK}/reaching/layer/c.h "#include <sub/../d.h>\n")
    file(WRITE ${WORK}/fine/layer/a.cpp "#include \"layer/a.h\"\n#include <QString>\n// #include \"../x.h\" in a comment\n")
    find_relative_includes(reaching ${WORK}/reaching)
    find_relative_includes(fine ${WORK}/fine)
    list(LENGTH reaching reachingCount)
    if(NOT reachingCount EQUAL 2 OR NOT reaching MATCHES "a\\.cpp:2: " OR NOT reaching MATCHES "c\\.h:1: ")
        message(FATAL_ERROR "The check missed a relative include: ${reaching}")
    endif()
    if(fine)
        message(FATAL_ERROR "The check refused includes that stay in their folder: ${fine}")
    endif()
    file(REMOVE_RECURSE ${WORK})
    return()
endif()

find_relative_includes(offences "${FOLDERS}")
if(offences)
    list(JOIN offences "\n" listed)
    message(FATAL_ERROR "Include another layer's header as \"<folder>/name.h\", not by a relative path:\n"
                        "${listed}")
endif()
file(TOUCH ${STAMP})
