# quillo_add_qml_views(<target> URI <uri> VIEWS <path>... [SINGLETONS <path>...]
#                      [DEPENDENCIES <uri>...])
#
# Makes <target> the QML module <uri> over view files of the calling module,
# given by their paths relative to its folder (normally qml/<View>.qml). Each
# view is found in the module by its file name alone; SINGLETONS names the
# views (among VIEWS) that are singletons. The ahead-of-time compiled form of
# each view is generated code, so our warning set is kept off it.
function(quillo_add_qml_views target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "URI" "VIEWS;SINGLETONS;DEPENDENCIES")
    if(NOT arg_URI OR NOT arg_VIEWS)
        message(FATAL_ERROR "quillo_add_qml_views(${target}): URI and VIEWS are required")
    endif()
    set(views)
    foreach(path IN LISTS arg_VIEWS)
        set(view ${CMAKE_CURRENT_SOURCE_DIR}/${path})
        if(NOT EXISTS ${view})
            message(FATAL_ERROR "quillo_add_qml_views(${target}): no view ${path} in ${CMAKE_CURRENT_SOURCE_DIR}")
        endif()
        cmake_path(GET view FILENAME name)
        list(APPEND views ${view})
        set_source_files_properties(${view} PROPERTIES QT_RESOURCE_ALIAS ${name})
        # Where qmlcachegen writes it: named after the view's path relative
        # to this folder, under the target's cache folder.
        string(REGEX REPLACE "\\.(js|mjs|qml)$" "_\\1" relative ${path})
        set(generated "${CMAKE_CURRENT_BINARY_DIR}/.rcc/qmlcache/${target}_${relative}.cpp")
        cmake_path(NORMAL_PATH generated)
        set_source_files_properties(${generated} PROPERTIES GENERATED TRUE COMPILE_OPTIONS -w)
    endforeach()
    foreach(path IN LISTS arg_SINGLETONS)
        set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${path} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
    endforeach()
    qt_add_qml_module(${target}
        URI ${arg_URI}
        VERSION 1.0
        RESOURCE_PREFIX /qt/qml
        NO_PLUGIN
        DEPENDENCIES QtQuick ${arg_DEPENDENCIES}
        QML_FILES ${views})
endfunction()
