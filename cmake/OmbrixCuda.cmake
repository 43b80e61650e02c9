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
