# cmake -DSTRIP=strip -DCONFIG=config -DFILES=a;b -P strip-release.cmake
# Strips FILES in a Release (or MinSizeRel) build; leaves them otherwise.
if(STRIP AND CONFIG MATCHES "^(Release|MinSizeRel)$")
    foreach(file IN LISTS FILES)
        execute_process(COMMAND "${STRIP}" "${file}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "cannot strip ${file}")
        endif()
    endforeach()
endif()
