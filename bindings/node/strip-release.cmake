# cmake -DSTRIP=strip -DCONFIG=config -DFILE=file -P strip-release.cmake
# Strips FILE in a Release (or MinSizeRel) build; leaves it otherwise.
if(STRIP AND CONFIG MATCHES "^(Release|MinSizeRel)$")
    execute_process(COMMAND "${STRIP}" "${FILE}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot strip ${FILE}")
    endif()
endif()
