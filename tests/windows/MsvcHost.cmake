# A host built as MSVC's tools build one: clang for the *-pc-windows-msvc
# target compiles it and lld-link links it against the shipped OrvixLib.lib,
# with the safe-exception-handler check on for x86, as link.exe has it by
# default. No Windows SDK or C runtime is here, so the host declares its few
# KERNEL32 calls itself and links an import library made for them.
find_program(ORVIX_CLANG NAMES clang clang-14)
find_program(ORVIX_LLD_LINK NAMES lld-link lld-link-14)
if(NOT ORVIX_CLANG OR NOT ORVIX_LLD_LINK)
    message(WARNING "clang or lld-link not found: the MSVC-linked host is not tested")
    return()
endif()

set(msvc_dir "${CMAKE_CURRENT_BINARY_DIR}/msvc-host")
if(ORVIX_WINDOWS_ARCH STREQUAL "x86")
    set(msvc_target i686-pc-windows-msvc)
    set(msvc_machine X86)
    set(msvc_extra /safeseh)
    set(msvc_kernel32_exports "GetStdHandle@4\nWriteFile@20\nGetCommandLineA@0\nExitProcess@4\n")
else()
    set(msvc_target x86_64-pc-windows-msvc)
    set(msvc_machine X64)
    set(msvc_extra)
    set(msvc_kernel32_exports "GetStdHandle\nWriteFile\nGetCommandLineA\nExitProcess\n")
endif()
file(WRITE "${msvc_dir}/kernel32.def" "LIBRARY \"KERNEL32.dll\"\nEXPORTS\n${msvc_kernel32_exports}")

set(msvc_host "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/orvix_msvc_host.exe")
add_custom_command(
    OUTPUT "${msvc_host}"
    COMMAND "${ORVIX_LLVM_DLLTOOL}" -m ${orvix_dlltool_machine} -k
            -d "${msvc_dir}/kernel32.def" -l "${msvc_dir}/kernel32.lib"
    COMMAND "${ORVIX_CLANG}" --target=${msvc_target} -ffreestanding -fno-stack-protector
            -O1 -Wall -Wextra -Werror -I "${PROJECT_SOURCE_DIR}/include"
            -c "${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_host.c" -o "${msvc_dir}/msvc_host.obj"
    COMMAND "${ORVIX_LLD_LINK}" /nologo /machine:${msvc_machine} ${msvc_extra}
            /subsystem:console,6.0 /entry:host_main /nodefaultlib
            "/out:${msvc_host}" "${msvc_dir}/msvc_host.obj"
            "${PROJECT_BINARY_DIR}/src/OrvixLib.lib" "${msvc_dir}/kernel32.lib"
    DEPENDS windows/msvc_host.c "${PROJECT_BINARY_DIR}/src/OrvixLib.lib"
            "${PROJECT_SOURCE_DIR}/include/orvixlib.h"
    COMMENT "Building the MSVC-style host with clang and lld-link"
    VERBATIM)
add_custom_target(orvix_msvc_host ALL DEPENDS "${msvc_host}")
add_dependencies(orvix_msvc_host OrvixLib_import_lib)

orvix_add_test(orvix_msvc_host_test NONE windows/msvc_host_test.cpp)
target_compile_definitions(orvix_msvc_host_test PRIVATE ORVIX_MSVC_HOST="orvix_msvc_host.exe")
add_dependencies(orvix_msvc_host_test orvix_msvc_host OrvixLib)
