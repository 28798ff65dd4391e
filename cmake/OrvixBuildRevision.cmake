# Writes OUTPUT, a header defining ORVIX_BUILD_REVISION: empty for a tagged
# release (vMAJOR.MINOR.PATCH on the commit built) and for sources outside a
# git checkout, "+g" and the commit's short hash for a development build.
# Run at every build, it rewrites OUTPUT only when the revision changed, so
# a new commit shows without a new configure and nothing rebuilds otherwise.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -P OrvixBuildRevision.cmake
set(revision "")
find_program(git_program git)
if(git_program AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" describe --tags --exact-match
                            --match "v[0-9]*"
                    RESULT_VARIABLE untagged OUTPUT_QUIET ERROR_QUIET)
    if(untagged)
        execute_process(COMMAND "${git_program}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                        RESULT_VARIABLE failed OUTPUT_VARIABLE commit
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT failed AND commit)
            set(revision "+g${commit}")
        endif()
    endif()
endif()
set(text "// Made by cmake/OrvixBuildRevision.cmake at build time.\n#define ORVIX_BUILD_REVISION \"${revision}\"\n")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old_text)
endif()
if(NOT old_text STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
