# Compiles the kernels for each of ARCHITECTURES with `ptxas -v`, prints every kernel's
# registers and stack frame, writes the table to OUTPUT, and fails when a scan kernel on sm_86
# needs more than 80 registers or 640 bytes of stack: past those a multiprocessor runs fewer than
# half its warps.
#
# cmake -DNVCC=... [-DHOST_COMPILER=...] -DSOURCE=... -DINCLUDE=... -DARCHITECTURES="86;61"
#       -DOUTPUT=... -P CudaKernelReport.cmake

set(register_limit 80)
set(stack_limit 640)
set(checked_architecture 86)

set(host_option)
if(HOST_COMPILER)
    set(host_option -ccbin "${HOST_COMPILER}")
endif()

set(table "")
set(over "")
foreach(architecture IN LISTS ARCHITECTURES)
    execute_process(
        COMMAND "${NVCC}" ${host_option} -std=c++17 -fmad=false "-I${INCLUDE}"
                "-arch=sm_${architecture}" -cubin -Xptxas -v -o /dev/null "${SOURCE}"
        RESULT_VARIABLE result
        ERROR_VARIABLE log
        OUTPUT_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "nvcc failed for sm_${architecture}:\n${log}")
    endif()
    string(REPLACE "\n" ";" lines "${log}")
    set(kernel "")
    set(stack "")
    foreach(line IN LISTS lines)
        if(line MATCHES "Compiling entry function '([^']+)'")
            set(name "${CMAKE_MATCH_1}")
            # The method is the template argument's last name, after its length.
            if(name MATCHES "ombrix_scan_kernel.*7compute([0-9]+)(.*)")
                string(SUBSTRING "${CMAKE_MATCH_2}" 0 "${CMAKE_MATCH_1}" method)
                set(kernel "scan ${method}")
            elseif(name MATCHES "ombrix_seed_test")
                set(kernel "seed test")
            else()
                set(kernel "${name}")
            endif()
        elseif(kernel AND line MATCHES "([0-9]+) bytes stack frame")
            set(stack "${CMAKE_MATCH_1}")
        elseif(kernel AND line MATCHES "Used ([0-9]+) registers")
            set(registers "${CMAKE_MATCH_1}")
            string(APPEND table "sm_${architecture}  ${kernel}: ${registers} registers, "
                                "${stack} bytes stack\n")
            if(architecture STREQUAL checked_architecture AND kernel MATCHES "^scan " AND
               (registers GREATER register_limit OR stack GREATER stack_limit))
                string(APPEND over "  sm_${architecture} ${kernel}: ${registers} registers, "
                                   "${stack} bytes stack\n")
            endif()
            set(kernel "")
        endif()
    endforeach()
endforeach()

file(WRITE "${OUTPUT}" "${table}")
message("CUDA kernel resources (ptxas -v):\n${table}")
if(over)
    message(FATAL_ERROR "Scan kernels above ${register_limit} registers or ${stack_limit} bytes "
                        "of stack on sm_${checked_architecture}:\n${over}")
endif()
