# velorin_add_test(NAME src... LIBS lib...): one GoogleTest executable, tests discovered by ctest.
# Stroke snapshots of UI tests land in the build tree, never in the user's own state folder.
include(GoogleTest)
function(velorin_add_test name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main velorin_warnings)
    target_compile_definitions(${name} PRIVATE
        VELORIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        VELORIN_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        # One value a property: the discovery script would split a list into two arguments.
        PROPERTIES ENVIRONMENT "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state"
                   ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
endfunction()
