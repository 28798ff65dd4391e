# orvix_enable_warnings(target): the project's warning set, as errors in CI.
option(ORVIX_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

function(orvix_enable_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(ORVIX_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
