# cmake -DFOLDER=dir -DFILES=a,b/c -P write-checksums.cmake
# Writes FOLDER/SHA256SUMS for the comma-separated FILES, named relative to
# FOLDER, in the format `sha256sum -c SHA256SUMS` reads there.
string(REPLACE "," ";" files "${FILES}")
set(sums "")
foreach(file IN LISTS files)
    if(NOT EXISTS "${FOLDER}/${file}")
        message(FATAL_ERROR "${FOLDER}/${file} does not exist: no checksum for it")
    endif()
    file(SHA256 "${FOLDER}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE "${FOLDER}/SHA256SUMS" "${sums}")
