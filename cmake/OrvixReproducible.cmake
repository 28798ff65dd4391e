# The same commit gives the same bytes, wherever and whenever it is built.
#
# ORVIX_SOURCE_DATE_EPOCH is the one time every artefact carries (the DLL's
# header timestamp, the files in the zips): SOURCE_DATE_EPOCH when the
# environment sets it, else the time of the last commit.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(orvix_epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(orvix_epoch_source "SOURCE_DATE_EPOCH")
else()
    set(orvix_epoch_source "the last commit")
    find_package(Git QUIET)
    if(GIT_FOUND)
        execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE orvix_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE orvix_git_status ERROR_QUIET)
        if(NOT orvix_git_status EQUAL 0)
            set(orvix_epoch "")
        endif()
    endif()
    if(NOT orvix_epoch)
        # Outside a git checkout, or without git: a fixed time, still the
        # same on every build, and said so, since it is not the commit's.
        set(orvix_epoch 0)
        set(orvix_epoch_source "neither git nor SOURCE_DATE_EPOCH: 1970-01-01 00:00:00 UTC")
    endif()
endif()
# The date of that second: string(TIMESTAMP) tells the time SOURCE_DATE_EPOCH
# names, which is set for it only where the environment does not set it.
if(orvix_epoch_source STREQUAL "SOURCE_DATE_EPOCH")
    string(TIMESTAMP orvix_epoch_date "%Y-%m-%d %H:%M:%S UTC" UTC)
else()
    set(ENV{SOURCE_DATE_EPOCH} "${orvix_epoch}")
    string(TIMESTAMP orvix_epoch_date "%Y-%m-%d %H:%M:%S UTC" UTC)
    unset(ENV{SOURCE_DATE_EPOCH})
endif()
message(STATUS "Artefacts are stamped ${orvix_epoch}, ${orvix_epoch_date} (${orvix_epoch_source})")
set(ORVIX_SOURCE_DATE_EPOCH "${orvix_epoch}" CACHE STRING
    "Seconds since 1970 that the artefacts carry as their time")

# No build folder or source folder in any object, debug record or message.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")

if(MINGW)
    # GNU ld takes the PE header's timestamp from SOURCE_DATE_EPOCH.
    foreach(language C CXX)
        set(CMAKE_${language}_LINKER_LAUNCHER
            "${CMAKE_COMMAND};-E;env;SOURCE_DATE_EPOCH=${ORVIX_SOURCE_DATE_EPOCH}")
    endforeach()
endif()
