# The application information file, share/quillo/info.json: the identifier,
# the short version (the project's version) and the build (the git commit when
# the source tree has one, else the version), written at configure time into
# the build tree, where build/bin/quillo finds it as an installed /usr/bin/quillo
# finds /usr/share/quillo/info.json, and installed there. Re-run CMake to take a
# new commit into the file.
include_guard(GLOBAL)

set(QUILLO_BUNDLE_IDENTIFIER "ai.tessarin.quillo")
set(QUILLO_BUILD_VERSION "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(
        COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        RESULT_VARIABLE _quillo_git_result
        OUTPUT_VARIABLE _quillo_git_commit
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
    if(_quillo_git_result EQUAL 0 AND _quillo_git_commit MATCHES "^[0-9a-f]+$")
        set(QUILLO_BUILD_VERSION "${_quillo_git_commit}")
    endif()
endif()

set(QUILLO_APPLICATION_INFO "${PROJECT_BINARY_DIR}/share/quillo/info.json")
configure_file("${CMAKE_CURRENT_LIST_DIR}/info.json.in" "${QUILLO_APPLICATION_INFO}" @ONLY)
install(FILES "${QUILLO_APPLICATION_INFO}" DESTINATION share/quillo)
