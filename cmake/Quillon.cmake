# Helpers shared by the folders' CMakeLists.

# quillon_add_tests(<name> SOURCES ... LIBS ...): one test executable per folder,
# its cases registered with ctest.
function(quillon_add_tests name)
    if(NOT QUILLON_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} quillon_testsupport GTest::gtest_main GTest::gmock quillon_warnings)
    if(ARG_LABELS)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()
