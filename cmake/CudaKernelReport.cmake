# The device-code report: every kernel of the built objects, for every architecture in them,
# with its registers and stack and the figures of its scan loop's common path beside the ceiling
# kernel's (see sass_report.cpp). Prints it, writes it to OUTPUT, and fails when a register form
# of a scan kernel loads or stores local memory or runs FP64 on that path.
#
# cmake -DOBJECTS=a.o|b.o -DCUOBJDUMP=... -DNVDISASM=... -DANALYZER=... -DTOOLKIT=11.8
#       -DWORK=<dir> -DOUTPUT=<file> [-DSOURCES=... -DNVCC=... -DHOST_COMPILER=... -DINCLUDE=...
#       -DARCHITECTURES=...] -P CudaKernelReport.cmake
#
# Lists are |-separated. Without cuobjdump and nvdisasm that read this toolkit's cubins (CUDA 13 ships neither here),
# the report lists registers and stack alone, from ptxas -v on SOURCES for ARCHITECTURES.

foreach(list IN ITEMS OBJECTS SOURCES INCLUDE ARCHITECTURES)
    string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(inputs "")
set(readable ON)
if(NOT CUOBJDUMP OR NOT NVDISASM)
    set(readable OFF)
endif()
set(index 0)
foreach(object IN LISTS OBJECTS)
    if(NOT readable)
        break()
    endif()
    math(EXPR index "${index} + 1")
    set(dir "${WORK}/${index}")
    file(MAKE_DIRECTORY "${dir}")
    execute_process(COMMAND "${CUOBJDUMP}" -xelf all "${object}" WORKING_DIRECTORY "${dir}"
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE log)
    file(GLOB cubins "${dir}/*.cubin")
    if(NOT result EQUAL 0 OR NOT cubins)
        set(readable OFF)
        break()
    endif()
    foreach(cubin IN LISTS cubins)
        string(REGEX MATCH "sm_([0-9]+)" arch "${cubin}")
        set(architecture "${CMAKE_MATCH_1}")
        execute_process(COMMAND "${CUOBJDUMP}" -res-usage "${cubin}"
                        OUTPUT_FILE "${cubin}.resources" RESULT_VARIABLE r1 ERROR_QUIET)
        execute_process(COMMAND "${NVDISASM}" -c "${cubin}"
                        OUTPUT_FILE "${cubin}.sass" RESULT_VARIABLE r2 ERROR_QUIET)
        if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0)
            set(readable OFF)
            break()
        endif()
        list(APPEND inputs sass "${architecture}" "${cubin}.sass" "${cubin}.resources")
    endforeach()
endforeach()

if(NOT readable)
    # Registers and stack alone, from ptxas on the same sources.
    set(inputs "")
    set(host_option)
    if(HOST_COMPILER)
        set(host_option -ccbin "${HOST_COMPILER}")
    endif()
    set(includes "")
    foreach(dir IN LISTS INCLUDE)
        list(APPEND includes "-I${dir}")
    endforeach()
    foreach(entry IN LISTS ARCHITECTURES)
        if(NOT entry MATCHES "^([0-9]+)(-real)?$")
            continue()
        endif()
        set(architecture "${CMAKE_MATCH_1}")
        set(index 0)
        foreach(source IN LISTS SOURCES)
            math(EXPR index "${index} + 1")
            set(log "${WORK}/ptxas.${index}.sm_${architecture}.log")
            execute_process(
                COMMAND "${NVCC}" ${host_option} -std=c++17 -fmad=false ${includes}
                        "-arch=sm_${architecture}" -cubin -Xptxas -v -o /dev/null "${source}"
                RESULT_VARIABLE result ERROR_FILE "${log}" OUTPUT_QUIET)
            if(NOT result EQUAL 0)
                file(READ "${log}" problems)
                message(FATAL_ERROR "nvcc failed for sm_${architecture}:\n${problems}")
            endif()
            list(APPEND inputs ptxas "${architecture}" "${log}")
        endforeach()
    endforeach()
endif()

execute_process(COMMAND "${ANALYZER}" "${TOOLKIT}" ${inputs}
                RESULT_VARIABLE result OUTPUT_VARIABLE table ERROR_VARIABLE problems)
if(NOT readable)
    string(PREPEND table "(This toolkit's cubins need its own cuobjdump and nvdisasm, not here: "
                         "registers and stack alone.)\n")
endif()
file(WRITE "${OUTPUT}" "${table}")
message("${table}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${problems}")
endif()
