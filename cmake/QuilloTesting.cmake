find_package(GTest REQUIRED)
include(GoogleTest)

# quillo_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [FILTER <gtest filter>])
# Builds one GoogleTest executable and registers each of its tests with CTest
# (only those FILTER selects, when given: cases that need their own
# environment get a CTest entry of their own).
function(quillo_add_test name)
    cmake_parse_arguments(ARG "" "FILTER" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest Quillo::Warnings)
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    # Views render in software; on a loaded machine their animations need the
    # processor to themselves to settle within the tests' waits.
    set(serial FALSE)
    if("view" IN_LIST ARG_LABELS)
        set(serial TRUE)
    endif()
    set(filter)
    if(ARG_FILTER)
        set(filter TEST_FILTER "${ARG_FILTER}")
    endif()
    gtest_discover_tests(${name}
        ${filter}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 120 RUN_SERIAL ${serial}
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
