# cmake -DOBJDUMP=... -DLIBRARY=... -P CheckSymbolVersions.cmake
# Fails unless the shared library needs nothing newer than manylinux2014
# (CentOS 7) provides: GLIBC_2.17, GLIBCXX_3.4.19 and CXXABI_1.3.7 at most,
# and only libraries of its list, as auditwheel judges a wheel (x86-64 and
# aarch64 alike).
cmake_minimum_required(VERSION 3.25)
set(newest_allowed GLIBC 2.17 GLIBCXX 3.4.19 CXXABI 1.3.7)
set(allowed_libraries libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1
    libstdc++.so.6 libgcc_s.so.1 ld-linux-x86-64.so.2 ld-linux-aarch64.so.1)

execute_process(COMMAND "${OBJDUMP}" -T -p "${LIBRARY}"
                OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()

set(failures "")
string(REGEX MATCHALL "(GLIBC|GLIBCXX|CXXABI)_[0-9.]+" versions "${dump}")
list(REMOVE_DUPLICATES versions)
foreach(version IN LISTS versions)
    string(REGEX MATCH "^([A-Z]+)_([0-9.]+)$" _ "${version}")
    set(family "${CMAKE_MATCH_1}")
    set(number "${CMAKE_MATCH_2}")
    list(FIND newest_allowed "${family}" at)
    math(EXPR at "${at} + 1")
    list(GET newest_allowed ${at} limit)
    if(number VERSION_GREATER limit)
        list(APPEND failures "${version} (at most ${family}_${limit})")
    endif()
endforeach()

string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
foreach(entry IN LISTS needed)
    string(REGEX REPLACE "NEEDED +" "" library "${entry}")
    string(STRIP "${library}" library)
    if(NOT library IN_LIST allowed_libraries)
        list(APPEND failures "needs ${library}")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "beyond manylinux2014: ${failures}")
endif()
list(SORT versions COMPARE NATURAL)
message(STATUS "within manylinux2014: ${versions}")
