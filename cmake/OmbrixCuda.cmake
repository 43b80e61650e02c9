# Decides whether the CUDA backend's device code is built, and for which GPUs. Without nvcc the
# program still builds; its CUDA backend then reports that this build has no CUDA support.
#
# Releases use Debian's CUDA 11.8 (-DCMAKE_CUDA_COMPILER=/usr/bin/nvcc
# -DCMAKE_CUDA_HOST_COMPILER=g++-11): its runtime works with drivers from R450.80 on and its
# device code reaches compute capability 5.2. Newer toolkits build for the GPUs they know; their
# runtimes need newer drivers.

set(OMBRIX_HAVE_CUDA OFF)
if(NOT OMBRIX_CUDA STREQUAL "OFF")
    if(NOT CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX} AND EXISTS /usr/local/cuda/bin/nvcc)
        set(CMAKE_CUDA_COMPILER /usr/local/cuda/bin/nvcc)
    endif()
    include(CheckLanguage)
    check_language(CUDA)
    if(CMAKE_CUDA_COMPILER)
        enable_language(CUDA)
        set(OMBRIX_HAVE_CUDA ON)
        # The device code's host compiler may be an older GCC than the one that links (Debian's
        # CUDA 11.8 takes GCC 11). Its runtime directory would hand the link that GCC's
        # libraries: an older AddressSanitizer beside the linker's own, which aborts at start.
        foreach(dir IN LISTS CMAKE_CUDA_IMPLICIT_LINK_DIRECTORIES)
            if(dir MATCHES "/gcc/" AND NOT dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
                list(REMOVE_ITEM CMAKE_CUDA_IMPLICIT_LINK_DIRECTORIES "${dir}")
            endif()
        endforeach()
    elseif(OMBRIX_CUDA STREQUAL "ON")
        message(FATAL_ERROR "OMBRIX_CUDA is ON but no CUDA compiler (nvcc) was found; for "
                            "Debian's CUDA 11.8 also name its host compiler: "
                            "-DCMAKE_CUDA_HOST_COMPILER=g++-11")
    endif()
endif()

if(OMBRIX_HAVE_CUDA)
    # CUDA 12.8 added 10.0 and 12.0, and CUDA 13 dropped everything below 7.5. The intermediate
    # code of the newest architecture lets later drivers compile it for GPUs after it.
    if(CMAKE_CUDA_COMPILER_VERSION VERSION_GREATER_EQUAL 12.8)
        set(OMBRIX_CUDA_TOOLKIT_ARCHITECTURES "75;80;86;89;90;100;120-real;120-virtual")
    else()
        set(OMBRIX_CUDA_TOOLKIT_ARCHITECTURES "52;61;70;75;80;86;89;90-real;90-virtual")
    endif()
    if(OMBRIX_CUDA_ARCHITECTURES)
        set(CMAKE_CUDA_ARCHITECTURES "${OMBRIX_CUDA_ARCHITECTURES}")
    else()
        set(CMAKE_CUDA_ARCHITECTURES "${OMBRIX_CUDA_TOOLKIT_ARCHITECTURES}")
    endif()
    message(STATUS "Ombrix CUDA backend: ON (CUDA ${CMAKE_CUDA_COMPILER_VERSION}, "
                   "architectures ${CMAKE_CUDA_ARCHITECTURES})")
else()
    message(STATUS "Ombrix CUDA backend: OFF")
endif()

if(OMBRIX_HAVE_CUDA)
    find_package(CUDAToolkit REQUIRED)
    get_filename_component(OMBRIX_CUDA_BIN "${CMAKE_CUDA_COMPILER}" DIRECTORY)
    find_program(OMBRIX_CUOBJDUMP cuobjdump HINTS "${OMBRIX_CUDA_BIN}" NO_DEFAULT_PATH)
    find_program(OMBRIX_NVDISASM nvdisasm HINTS "${OMBRIX_CUDA_BIN}" NO_DEFAULT_PATH)
endif()

# ombrix_cuda_objects(NAME SOURCES...): device code built the one way every kernel is: C++17
# (the newest every supported toolkit compiles, CUDA 11.8's included), and every multiply and
# add rounded on its own, as on the processor.
function(ombrix_cuda_objects name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src")
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:-fmad=false>)
    set_target_properties(${name} PROPERTIES CUDA_STANDARD 17 CUDA_STANDARD_REQUIRED ON)
endfunction()

# ombrix_cuda_kernel_report(OBJECTS targets...): the device-code report of the built kernels,
# printed by the build and kept as cuda_kernel_report.txt in the build tree (see
# CudaKernelReport.cmake). Where this toolkit's cubins cannot be disassembled here, it lists
# registers and stack alone, from a ptxas run of the same sources.
function(ombrix_cuda_kernel_report)
    cmake_parse_arguments(ARG "" "" "OBJECTS;SOURCES" ${ARGN})
    add_executable(ombrix_sass_report "${PROJECT_SOURCE_DIR}/cmake/sass_report.cpp")
    target_link_libraries(ombrix_sass_report PRIVATE ombrix_build_settings)
    # Lists travel as |-separated words: a ; would split the argument.
    set(objects "")
    foreach(target IN LISTS ARG_OBJECTS)
        list(APPEND objects "$<JOIN:$<TARGET_OBJECTS:${target}>,|>")
    endforeach()
    list(JOIN objects "|" objects)
    list(JOIN ARG_SOURCES "|" sources)
    list(JOIN CMAKE_CUDA_ARCHITECTURES "|" architectures)
    set(report "${PROJECT_BINARY_DIR}/cuda_kernel_report.txt")
    file(GLOB device_headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/compute/*.h"
         "${PROJECT_SOURCE_DIR}/src/compute/cuda/*.h" "${PROJECT_SOURCE_DIR}/src/compute/cuda/*.cuh"
         "${PROJECT_SOURCE_DIR}/src/compute/cuda/*/*.h")
    add_custom_command(OUTPUT "${report}"
        COMMAND "${CMAKE_COMMAND}" "-DOBJECTS=${objects}" "-DSOURCES=${sources}"
                "-DCUOBJDUMP=${OMBRIX_CUOBJDUMP}" "-DNVDISASM=${OMBRIX_NVDISASM}"
                "-DANALYZER=$<TARGET_FILE:ombrix_sass_report>" "-DNVCC=${CMAKE_CUDA_COMPILER}"
                "-DHOST_COMPILER=${CMAKE_CUDA_HOST_COMPILER}"
                "-DINCLUDE=${PROJECT_SOURCE_DIR}/src|${PROJECT_SOURCE_DIR}/bench"
                "-DARCHITECTURES=${architectures}"
                "-DTOOLKIT=${CMAKE_CUDA_COMPILER_VERSION}"
                "-DWORK=${PROJECT_BINARY_DIR}/cuda_kernel_report" "-DOUTPUT=${report}"
                -P "${PROJECT_SOURCE_DIR}/cmake/CudaKernelReport.cmake"
        DEPENDS ${ARG_OBJECTS} ombrix_sass_report ${device_headers}
                "${PROJECT_SOURCE_DIR}/cmake/CudaKernelReport.cmake"
        COMMENT "Device-code report of the CUDA kernels"
        VERBATIM)
    add_custom_target(cuda_kernel_report ALL DEPENDS "${report}")
endfunction()
