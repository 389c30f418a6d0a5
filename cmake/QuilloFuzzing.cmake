# libFuzzer targets for the parsers of outside input. They are built with clang
# (libFuzzer, AddressSanitizer and UBSan) whatever the project's compiler: the
# sources under test are compiled into the fuzzer, the modules beneath them are
# linked as the project built them (clang uses the same C++ library). Each one
# runs under CTest, label `fuzz`, for QUILLO_FUZZ_SECONDS from its committed
# seeds; configure with a larger QUILLO_FUZZ_SECONDS to run them longer.
find_program(QUILLO_CLANGXX NAMES clang++-14 clang++)
if(QUILLO_CLANGXX AND NOT DEFINED QUILLO_LIBFUZZER_WORKS)
    set(_probe "${CMAKE_BINARY_DIR}/libfuzzer-probe.cpp")
    file(WRITE "${_probe}" "#include <cstddef>\n#include <cstdint>\n"
        "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t *, std::size_t) { return 0; }\n")
    execute_process(
        COMMAND ${QUILLO_CLANGXX} -fsanitize=fuzzer,address "${_probe}" -o "${CMAKE_BINARY_DIR}/libfuzzer-probe"
        RESULT_VARIABLE _probe_result OUTPUT_QUIET ERROR_QUIET)
    if(_probe_result EQUAL 0)
        set(QUILLO_LIBFUZZER_WORKS ON CACHE INTERNAL "clang can link libFuzzer with AddressSanitizer")
    else()
        set(QUILLO_LIBFUZZER_WORKS OFF CACHE INTERNAL "clang can link libFuzzer with AddressSanitizer")
    endif()
endif()
if(NOT QUILLO_CLANGXX OR NOT QUILLO_LIBFUZZER_WORKS)
    message(STATUS "clang with libFuzzer not found: the fuzz targets are not built")
endif()

# libFuzzer stops in the second after the limit: 2 runs each target about 3 s,
# all of them within a minute.
set(QUILLO_FUZZ_SECONDS 2 CACHE STRING "Seconds each fuzz target runs under CTest")

# quillo_add_fuzzer(<name>
#     SOURCES <files compiled into the fuzzer, the fuzz entry point among them>
#     [USING <targets whose include folders and definitions the sources take>]
#     [LINK <targets or libraries linked as they are: static libraries of the
#            project (in any order), imported libraries, -l flags>]
#     SEEDS <folder of the committed seed corpus>
#     [MAX_LEN <bytes, default 4096>]
#     [OPTIONS <further compiler options>])
# Builds `fuzz/<name>_fuzzer` in the calling folder's build folder (the custom
# target `<name>_fuzzer`) and registers the CTest entry `<name>_fuzz`, which
# grows a corpus in the build folder from the seeds and writes a crashing input
# under fuzz-artifacts/.
function(quillo_add_fuzzer name)
    if(NOT QUILLO_CLANGXX OR NOT QUILLO_LIBFUZZER_WORKS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "SEEDS;MAX_LEN" "SOURCES;USING;LINK;OPTIONS" ${ARGN})
    if(NOT ARG_MAX_LEN)
        set(ARG_MAX_LEN 4096)
    endif()
    list(TRANSFORM ARG_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")

    set(includes)
    set(definitions -DQT_NO_KEYWORDS)
    if(QUILLO_ASSERTS)
        list(APPEND definitions -DQT_FORCE_ASSERTS)
    endif()
    set(depends ${ARG_SOURCES})
    foreach(target IN LISTS ARG_USING)
        # Every folder as a system folder: the warnings of Qt's and the other
        # libraries' headers are not ours, and our own are checked by the
        # project's build.
        # The system folders (/usr/include, its multiarch folder, also spelt
        # /usr/lib/../include) stay in the compiler's own order, or the C++
        # library's #include_next of the C headers fails.
        set(folders "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/(lib/\\.\\./)?include(/[^/]*-linux-gnu)?/?$>")
        set(defined "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
        list(APPEND includes "$<$<BOOL:${folders}>:-isystem$<JOIN:${folders},$<SEMICOLON>-isystem>>")
        list(APPEND definitions "$<$<BOOL:${defined}>:-D$<JOIN:${defined},$<SEMICOLON>-D>>")
        get_target_property(source_dir ${target} SOURCE_DIR)
        file(GLOB_RECURSE headers "${source_dir}/include/*.h")
        list(APPEND depends ${headers})
    endforeach()

    set(archives)
    set(libraries)
    foreach(item IN LISTS ARG_LINK)
        if(TARGET ${item})
            get_target_property(type ${item} TYPE)
            get_target_property(imported ${item} IMPORTED)
            if(type STREQUAL "INTERFACE_LIBRARY")
                list(APPEND libraries "$<TARGET_PROPERTY:${item},INTERFACE_LINK_LIBRARIES>")
            elseif(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
                list(APPEND archives "$<TARGET_FILE:${item}>")
                list(APPEND depends ${item})
            else()
                list(APPEND libraries "$<TARGET_FILE:${item}>")
            endif()
        else()
            list(APPEND libraries ${item})
        endif()
    endforeach()
    set(link)
    if(archives)
        set(link -Wl,--start-group ${archives} -Wl,--end-group)
    endif()

    set(fuzzer "${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}_fuzzer")
    file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/fuzz")
    add_custom_command(
        OUTPUT "${fuzzer}"
        COMMAND ${QUILLO_CLANGXX} -std=c++20 -g -O1 -fno-omit-frame-pointer -fPIC
                -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                -Wall -Wextra -Wpedantic -Wshadow ${ARG_OPTIONS}
                ${definitions} ${includes} ${ARG_SOURCES} ${link} ${libraries} -lpthread -o "${fuzzer}"
        DEPENDS ${depends}
        COMMENT "Building the fuzz target ${name}_fuzzer with clang"
        COMMAND_EXPAND_LISTS VERBATIM)
    add_custom_target(${name}_fuzzer ALL DEPENDS "${fuzzer}")

    set(corpus "${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${name}")
    set(artifacts "${CMAKE_CURRENT_BINARY_DIR}/fuzz-artifacts/${name}")
    file(MAKE_DIRECTORY "${corpus}" "${artifacts}")
    add_test(NAME ${name}_fuzz
        COMMAND "${fuzzer}" -max_total_time=${QUILLO_FUZZ_SECONDS} -max_len=${ARG_MAX_LEN} -timeout=10
                -rss_limit_mb=2048 "-artifact_prefix=${artifacts}/" "${corpus}" "${ARG_SEEDS}")
    math(EXPR timeout "${QUILLO_FUZZ_SECONDS} + 120")
    set_tests_properties(${name}_fuzz PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
