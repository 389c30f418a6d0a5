# The Chinese ITN transducers the application ships (assets/itn): copied into a
# build-tree folder that runs from the build tree use, and installed under the
# data folder of Quillo's own install folder. Consumers link Quillo::ItnAssets,
# which carries both folders as compile definitions (QUILLO_ITN_BUILD_DIR, QUILLO_ITN_INSTALL_DIR) and makes
# sure the copies exist before they build. QUILLO_ITN_DIR in the environment
# overrides both at run time.
include_guard(GLOBAL)
include(GNUInstallDirs)

set(QUILLO_ITN_SOURCE_DIR "${PROJECT_SOURCE_DIR}/assets/itn"
    CACHE INTERNAL "Source folder of the ITN transducers")
set(QUILLO_ITN_BUILD_DIR "${PROJECT_BINARY_DIR}/share/quillo/itn"
    CACHE INTERNAL "Build-tree folder of the ITN transducers")
set(QUILLO_ITN_INSTALL_DIR "${CMAKE_INSTALL_PREFIX}/${QUILLO_INSTALL_HOME}/${CMAKE_INSTALL_DATADIR}/quillo/itn"
    CACHE INTERNAL "Installed folder of the ITN transducers")

set(_quillo_itn_files
    zh_itn_tagger.libfst.fst
    zh_itn_verbalizer.libfst.fst
    LICENSE
    README.md)
set(_quillo_itn_copies)
foreach(file IN LISTS _quillo_itn_files)
    add_custom_command(
        OUTPUT "${QUILLO_ITN_BUILD_DIR}/${file}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${QUILLO_ITN_BUILD_DIR}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${QUILLO_ITN_SOURCE_DIR}/${file}" "${QUILLO_ITN_BUILD_DIR}/${file}"
        DEPENDS "${QUILLO_ITN_SOURCE_DIR}/${file}"
        COMMENT "Copying ITN asset ${file}"
        VERBATIM)
    list(APPEND _quillo_itn_copies "${QUILLO_ITN_BUILD_DIR}/${file}")
endforeach()
add_custom_target(QuilloItnAssetFiles ALL DEPENDS ${_quillo_itn_copies})

add_library(QuilloItnAssets INTERFACE)
add_library(Quillo::ItnAssets ALIAS QuilloItnAssets)
target_compile_definitions(QuilloItnAssets INTERFACE
    QUILLO_ITN_BUILD_DIR="${QUILLO_ITN_BUILD_DIR}"
    QUILLO_ITN_INSTALL_DIR="${QUILLO_ITN_INSTALL_DIR}")
add_dependencies(QuilloItnAssets QuilloItnAssetFiles)

install(FILES
    "${QUILLO_ITN_SOURCE_DIR}/zh_itn_tagger.libfst.fst"
    "${QUILLO_ITN_SOURCE_DIR}/zh_itn_verbalizer.libfst.fst"
    "${QUILLO_ITN_SOURCE_DIR}/LICENSE"
    "${QUILLO_ITN_SOURCE_DIR}/README.md"
    DESTINATION "${QUILLO_INSTALL_HOME}/${CMAKE_INSTALL_DATADIR}/quillo/itn")
