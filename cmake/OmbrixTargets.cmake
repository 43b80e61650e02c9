# Shared compile settings for every target of the project.

set(OMBRIX_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference)

add_library(ombrix_build_settings INTERFACE)
target_compile_options(ombrix_build_settings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:${OMBRIX_WARNING_FLAGS}>
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<BOOL:${OMBRIX_WARNINGS_AS_ERRORS}>>:-Werror>)
target_link_libraries(ombrix_build_settings INTERFACE Threads::Threads)

if(OMBRIX_SANITIZE)
    add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=address,undefined>
                        $<$<COMPILE_LANGUAGE:C,CXX>:-fno-omit-frame-pointer>
                        $<$<COMPILE_LANGUAGE:C,CXX>:-fno-sanitize-recover=undefined>)
    add_link_options(-fsanitize=address,undefined)
endif()

# ombrix_library(NAME SOURCES... [LIBS ...]): a subsystem's static library.
function(ombrix_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ombrix_build_settings ${ARG_LIBS})
endfunction()

# ombrix_test(NAME SOURCES... [LIBS ...]): one GoogleTest executable registered with CTest.
function(ombrix_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ombrix_build_settings GTest::gtest GTest::gmock
                          GTest::gtest_main ${ARG_LIBS})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
