# Run at installation, after every other install rule: links <prefix>/bin/quillo
# to the program in Quillo's own folder (QUILLO_INSTALL_HOME under the prefix)
# and writes that folder's quillo-manifest.json, the list of every file and
# link the installation put there. The updater replaces only a folder that
# holds this manifest, and removes only what it lists.
set(_prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_home "${_prefix}/${QUILLO_INSTALL_HOME}")

file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_home}" "${_home}/*")
list(REMOVE_ITEM _files "quillo-manifest.json")
list(SORT _files)
set(_entries "")
foreach(_file IN LISTS _files)
    string(REPLACE "\\" "\\\\" _escaped "${_file}")
    string(REPLACE "\"" "\\\"" _escaped "${_escaped}")
    list(APPEND _entries "    \"${_escaped}\"")
endforeach()
list(JOIN _entries ",\n" _listed)
file(WRITE "${_home}/quillo-manifest.json"
     "{\n  \"program\": \"Quillo\",\n  \"files\": [\n${_listed}\n  ]\n}\n")
message(STATUS "Installing: ${_home}/quillo-manifest.json")

file(MAKE_DIRECTORY "${_prefix}/bin")
file(CREATE_LINK "../${QUILLO_INSTALL_HOME}/bin/quillo" "${_prefix}/bin/quillo" SYMBOLIC)
message(STATUS "Installing: ${_prefix}/bin/quillo")
