# cmake -DSTAGE=dir -DTOP=name -DOUTPUT=file.zip -DMTIME=seconds -P make-zip.cmake
# Zips STAGE/TOP into OUTPUT with the files in sorted order and every file
# dated MTIME, so the same files always give the same bytes. Info-ZIP's zip
# makes such an archive (-X leaves out the owner and the access and change
# times); without it CMake's own archiver packs the same files, with those
# times in, and the zip is then not reproducible.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/${TOP}/*")
list(SORT files)
file(REMOVE "${OUTPUT}")

find_program(ZIP_PROGRAM zip)
find_program(TOUCH_PROGRAM touch)
if(ZIP_PROGRAM AND TOUCH_PROGRAM)
    execute_process(COMMAND "${TOUCH_PROGRAM}" -a -m -d "@${MTIME}" ${files}
                    WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE status)
    if(status EQUAL 0)
        # A zip's file times are local times: UTC makes them the same anywhere.
        execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC
                                "${ZIP_PROGRAM}" -q -X -D "${OUTPUT}" ${files}
                        WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE status)
    endif()
else()
    message(WARNING "zip not found (apt-get install zip): ${OUTPUT} is not reproducible")
    list(JOIN files "\n" listing)
    file(WRITE "${STAGE}/files.txt" "${listing}\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}" --format=zip --files-from=files.txt
                    WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not make ${OUTPUT}")
endif()
