# cmake -DSTAGE=dir -DTOP=name -DOUTPUT=file.tar.gz -DMTIME=seconds -P make-tarball.cmake
# Packs STAGE/TOP into OUTPUT, a gzipped tar with the files in sorted order,
# every file dated MTIME and owned by nobody in particular, so that the same
# files always give the same bytes. Needs GNU tar and gzip.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/${TOP}/*")
list(SORT files)
list(JOIN files "\n" listing)
file(WRITE "${STAGE}/files.txt" "${listing}\n")
file(REMOVE "${OUTPUT}")
find_program(TAR_PROGRAM tar REQUIRED)
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(
    COMMAND "${TAR_PROGRAM}" --create --format=gnu --no-recursion --numeric-owner
            --owner=0 --group=0 --mtime=@${MTIME} --files-from=files.txt
    COMMAND "${GZIP_PROGRAM}" --no-name --best
    WORKING_DIRECTORY "${STAGE}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
file(REMOVE "${STAGE}/files.txt")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not make ${OUTPUT}")
endif()
