# ombrix_wide_objects(NAME FLAGS <flags...> ENTRY_POINTS <names...> SOURCES <files...>
#                     [INCLUDES <dirs...>] [LIBS <targets...>]):
# an object library built with wider instruction flags. Its objects may define no symbol of
# external linkage but their entry points: a copy of a shared inline function built there is
# the same symbol as the plain build's, and the linker could pick it for code that runs on any
# processor. Building NAME_symbols checks the objects and fails, naming each such symbol.
# The instructions of each lane path, as processor_lane_path checks for them. Multiply-adds are
# fused only where the code asks for them, as in the rest of the engine.
set(OMBRIX_AVX2_FLAGS -ffp-contract=off -mavx2 -mfma)
set(OMBRIX_AVX512_FLAGS ${OMBRIX_AVX2_FLAGS} -mavx512f -mavx512dq -mavx512bw -mavx512vl)

function(ombrix_wide_objects name)
    cmake_parse_arguments(ARG "" "" "FLAGS;ENTRY_POINTS;SOURCES;INCLUDES;LIBS" ${ARGN})
    add_library(${name} OBJECT ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${ARG_FLAGS})
    if(OMBRIX_SANITIZE)
        # The lanes' forms for every drawing count made the checks' source records 100 MB an
        # object, linked into every test. A trap stops at the same fault; gdb names the line.
        target_compile_options(${name} PRIVATE -fsanitize-undefined-trap-on-error)
    endif()
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" ${ARG_INCLUDES})
    target_link_libraries(${name} PRIVATE ombrix_build_settings ${ARG_LIBS})

    string(JOIN "|" entry_points ${ARG_ENTRY_POINTS})
    set(checker "${PROJECT_SOURCE_DIR}/cmake/check_wide_symbols.cmake")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}.symbols-checked")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}"
                "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${name}>,|>"
                "-DENTRY_POINTS=${entry_points}" -P "${checker}"
        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
        DEPENDS "$<TARGET_OBJECTS:${name}>" "${checker}"
        COMMENT "Checking that ${name} shares no code built for wider instructions"
        VERBATIM)
    add_custom_target(${name}_symbols DEPENDS "${stamp}")
endfunction()
