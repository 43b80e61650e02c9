# Fails when an object built for wider instructions defines a symbol of external linkage other
# than its entry points (see OmbrixWideObjects.cmake). Arguments, "|"-separated: OBJECTS, the
# objects; ENTRY_POINTS, the qualified names of the functions they may define. NM: the nm.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" objects "${OBJECTS}")
string(REPLACE "|" ";" entry_points "${ENTRY_POINTS}")
set(offending "")
foreach(object IN LISTS objects)
    execute_process(COMMAND "${NM}" --defined-only --extern-only --demangle "${object}"
                    OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${NM} could not read ${object}: ${error}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        # "address type name", or "type name" for symbols without an address
        string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" symbol "${line}")
        string(REGEX REPLACE "\\(.*" "" function "${symbol}")
        if(NOT symbol STREQUAL "" AND NOT function IN_LIST entry_points)
            string(APPEND offending "\n  ${symbol}   (in ${object})")
        endif()
    endforeach()
endforeach()
if(NOT offending STREQUAL "")
    message(FATAL_ERROR "Code built for wider instructions defines symbols that code built for "
        "any processor may link to; keep them inline and internal (an unnamed namespace, or no "
        "call that is not inlined):${offending}")
endif()
