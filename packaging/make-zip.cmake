# cmake -DSTAGE=dir -DTOP=name -DOUTPUT=file.zip -DMTIME=seconds -P make-zip.cmake
# Zips STAGE/TOP into OUTPUT with the files in sorted order and every entry
# dated MTIME, so the same files always give the same bytes.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/${TOP}/*")
list(SORT files)
list(JOIN files "\n" listing)
file(WRITE "${STAGE}/files.txt" "${listing}\n")
# string(TIMESTAMP) reads the time from SOURCE_DATE_EPOCH when it is set.
set(ENV{SOURCE_DATE_EPOCH} "${MTIME}")
string(TIMESTAMP date "%Y-%m-%d %H:%M:%S UTC" UTC)
file(REMOVE "${OUTPUT}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip "--mtime=${date}"
            --files-from=files.txt
    WORKING_DIRECTORY "${STAGE}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not make ${OUTPUT}")
endif()
