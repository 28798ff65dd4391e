# orvix_add_service_test(NAME name SCRIPT script COMMAND program [arg...]
#                        [OPTIONS service-option...])
#
# Adds a CTest test that starts the installed orvix-service on a free port,
# answering by SCRIPT (a JSON script or a record, docs/testing.md) and
# recording every exchange to <build folder>/<name>-record.jsonl, runs
# COMMAND with each "{port}" in its arguments the service's port and each
# "{record}" the record's path, then stops the service. COMMAND's program
# may be named by its target, as with add_test(). The test passes
# when COMMAND exits 0 and the service stops cleanly.
include_guard(GLOBAL)

set(ORVIX_WITH_SERVICE "${ORVIX_BINDIR}/orvix-with-service" CACHE FILEPATH
    "orvix-with-service, which runs a command against orvix-service")
set(ORVIX_SERVICE_PROGRAM "${ORVIX_BINDIR}/orvix-service" CACHE FILEPATH
    "The orvix-service that tests added by orvix_add_service_test run against")

function(orvix_add_service_test)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;SCRIPT" "COMMAND;OPTIONS")
    if(NOT ARG_NAME OR NOT ARG_SCRIPT OR NOT ARG_COMMAND)
        message(FATAL_ERROR "orvix_add_service_test needs NAME, SCRIPT and COMMAND")
    endif()
    get_filename_component(script "${ARG_SCRIPT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(record "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}-record.jsonl")
    set(command)
    foreach(word IN LISTS ARG_COMMAND)
        string(REPLACE "{record}" "${record}" word "${word}")
        list(APPEND command "${word}")
    endforeach()
    # A program named by its target, as add_test() itself takes it.
    list(GET command 0 program)
    if(TARGET "${program}")
        list(REMOVE_AT command 0)
        list(INSERT command 0 "$<TARGET_FILE:${program}>")
    endif()
    add_test(NAME "${ARG_NAME}"
             COMMAND "${ORVIX_WITH_SERVICE}" "${ORVIX_SERVICE_PROGRAM}" --script "${script}"
                     --record "${record}" ${ARG_OPTIONS} -- ${command})
endfunction()
