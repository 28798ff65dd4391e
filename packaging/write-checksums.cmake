# cmake -DFOLDER=dir -DFILES=a,b/c -P write-checksums.cmake
# Writes FOLDER/SHA256SUMS for the comma-separated FILES, named relative to
# FOLDER, in the format `sha256sum -c SHA256SUMS` reads there, and beside
# each file FILE.sha256, its own line, which `sha256sum -c FILE.sha256` reads
# in a folder that holds only that file: what a user who downloads one
# artefact has.
string(REPLACE "," ";" files "${FILES}")
set(sums "")
foreach(file IN LISTS files)
    if(NOT EXISTS "${FOLDER}/${file}")
        message(FATAL_ERROR "${FOLDER}/${file} does not exist: no checksum for it")
    endif()
    file(SHA256 "${FOLDER}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
    get_filename_component(name "${file}" NAME)
    file(WRITE "${FOLDER}/${file}.sha256" "${sum}  ${name}\n")
endforeach()
file(WRITE "${FOLDER}/SHA256SUMS" "${sums}")
