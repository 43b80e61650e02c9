# How the page's tests run Node: OMBRIX_NODE_TEST is the command before the test files
# (`${OMBRIX_NODE_TEST} tests/web/x_test.mjs`). It holds only what Debian 12's own Node 18 takes,
# so the tests run there and on every newer Node. The page's modules are ES modules through
# "type": "module" in package.json, which needs no flag and adds no file to the page's assets.

set(OMBRIX_NODE_MINIMUM 18)

find_program(OMBRIX_NODE node REQUIRED)
execute_process(COMMAND "${OMBRIX_NODE}" --version OUTPUT_VARIABLE node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE node_result)
if(NOT node_result EQUAL 0 OR NOT node_version MATCHES "^v([0-9]+)\\.")
    message(FATAL_ERROR "${OMBRIX_NODE} --version did not answer with a version: '${node_version}'")
endif()
if(CMAKE_MATCH_1 LESS OMBRIX_NODE_MINIMUM)
    message(FATAL_ERROR "The page's tests need Node ${OMBRIX_NODE_MINIMUM} or later; "
                        "${OMBRIX_NODE} is ${node_version}.")
endif()

set(OMBRIX_NODE_TEST "${OMBRIX_NODE}" --test)
