# Decides whether the CUDA backend's device code is built. Without nvcc the program still
# builds; its CUDA backend then reports that this build has no CUDA support.

set(OMBRIX_HAVE_CUDA OFF)
if(NOT OMBRIX_CUDA STREQUAL "OFF")
    if(NOT CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX} AND EXISTS /usr/local/cuda/bin/nvcc)
        set(CMAKE_CUDA_COMPILER /usr/local/cuda/bin/nvcc)
    endif()
    include(CheckLanguage)
    check_language(CUDA)
    if(CMAKE_CUDA_COMPILER)
        set(CMAKE_CUDA_ARCHITECTURES "${OMBRIX_CUDA_ARCHITECTURES}")
        enable_language(CUDA)
        set(OMBRIX_HAVE_CUDA ON)
    elseif(OMBRIX_CUDA STREQUAL "ON")
        message(FATAL_ERROR "OMBRIX_CUDA is ON but no CUDA compiler (nvcc) was found")
    endif()
endif()
message(STATUS "Ombrix CUDA backend: ${OMBRIX_HAVE_CUDA}")
