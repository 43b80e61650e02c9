# ombrix_embed_assets(OUTPUT <source.cpp> SOURCE_DIR <dir> [CONFIGURED <path>...]
#                     [FILES <path>=<file>...])
# Turns every file under SOURCE_DIR (hidden files aside) into the generated asset table.
# The directory is globbed with CONFIGURE_DEPENDS, so a file added to it is picked up by the
# next build. FILES adds files from elsewhere under the given request paths and wins over a
# file of SOURCE_DIR with the same path. The files named by CONFIGURED get their @VARIABLE@
# references replaced first, which is how build settings reach the page.

set(OMBRIX_EMBED_ASSETS_SOURCE "${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp")

function(ombrix_embed_assets)
    cmake_parse_arguments(ARG "" "OUTPUT;SOURCE_DIR" "CONFIGURED;FILES" ${ARGN})
    if(NOT TARGET ombrix_embed_assets)
        add_executable(ombrix_embed_assets "${OMBRIX_EMBED_ASSETS_SOURCE}")
        target_link_libraries(ombrix_embed_assets PRIVATE ombrix_build_settings)
    endif()

    set(manifest_text "")
    set(inputs "")
    set(extra_paths "")
    foreach(pair IN LISTS ARG_FILES)
        string(FIND "${pair}" "=" split)
        string(SUBSTRING "${pair}" 0 ${split} path)
        math(EXPR after "${split} + 1")
        string(SUBSTRING "${pair}" ${after} -1 file)
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "The asset ${path} needs ${file}, which does not exist.")
        endif()
        list(APPEND extra_paths "${path}")
        string(APPEND manifest_text "${path}\t${file}\n")
        list(APPEND inputs "${file}")
    endforeach()

    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${ARG_SOURCE_DIR}"
         CONFIGURE_DEPENDS "${ARG_SOURCE_DIR}/*")
    foreach(relative IN LISTS found)
        set(path "/${relative}")
        if(relative MATCHES "(^|/)\\." OR path IN_LIST extra_paths)
            continue()
        endif()
        set(file "${ARG_SOURCE_DIR}/${relative}")
        if(path IN_LIST ARG_CONFIGURED)
            set(configured "${CMAKE_CURRENT_BINARY_DIR}/configured_assets/${relative}")
            configure_file("${file}" "${configured}" @ONLY)
            set(file "${configured}")
        endif()
        string(APPEND manifest_text "${path}\t${file}\n")
        list(APPEND inputs "${file}")
    endforeach()

    # configure_file leaves an unchanged manifest untouched, so nothing downstream reruns.
    set(manifest "${ARG_OUTPUT}.manifest")
    file(WRITE "${manifest}.in" "${manifest_text}")
    configure_file("${manifest}.in" "${manifest}" COPYONLY)

    add_custom_command(
        OUTPUT "${ARG_OUTPUT}"
        COMMAND ombrix_embed_assets "${manifest}" "${ARG_OUTPUT}"
        DEPENDS ombrix_embed_assets "${manifest}" ${inputs}
        COMMENT "Embedding the page's files"
        VERBATIM)
endfunction()
