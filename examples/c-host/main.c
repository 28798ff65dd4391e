/*
 * A minimal host of OrvixLib in C. It loads the library by its module name at
 * run time, as most hosts do, looks up the four calls and makes each once.
 *
 *     c-host PORT
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvixlib.h"

/* Any call's address; cast to its own type before it is called. */
typedef void (*any_call)(void);

#if defined(_WIN32)
#include <windows.h>
#define LIBRARY_NAME "OrvixLib.dll"
static void *open_library(void) { return (void *)LoadLibraryA(LIBRARY_NAME); }
/* Error 193 is the one a host of the wrong bitness meets. */
static void explain_load_failure(void) {
    const DWORD error = GetLastError();
    if (error == ERROR_BAD_EXE_FORMAT) {
        fprintf(stderr, "cannot load %s: it is built for another architecture than this %d-bit "
                        "process (error 193); use the x86 zip for 32-bit hosts and the x64 zip "
                        "for 64-bit hosts\n",
                LIBRARY_NAME, (int)(sizeof(void *) * 8));
    } else {
        fprintf(stderr, "cannot load %s: error %lu\n", LIBRARY_NAME, (unsigned long)error);
    }
}
static any_call find_call(void *library, const char *name) {
    return (any_call)GetProcAddress((HMODULE)library, name);
}
#else
#include <dlfcn.h>
#define LIBRARY_NAME "libOrvixLib.so.1"
static void *open_library(void) { return dlopen(LIBRARY_NAME, RTLD_NOW); }
static void explain_load_failure(void) {
    fprintf(stderr, "cannot load %s: %s\n", LIBRARY_NAME, dlerror());
}
static any_call find_call(void *library, const char *name) {
    /* dlsym answers with a data pointer; copying it is the portable way to
     * turn it into a function pointer. */
    void *address = dlsym(library, name);
    any_call call;
    memcpy(&call, &address, sizeof call);
    return call;
}
#endif

typedef int32_t(ORVIX_CALL *initialize_fn)(int32_t, char *, int32_t *);
typedef int32_t(ORVIX_CALL *initialize_id_fn)(int32_t, int32_t, char *, int32_t *);
typedef int32_t(ORVIX_CALL *request_fn)(const char *, int32_t, char *, int32_t *);
typedef int32_t(ORVIX_CALL *request_id_fn)(int32_t, const char *, int32_t, char *, int32_t *);

/* Prints one call's outcome; returns 1 when it did not succeed. */
static int show(const char *call, int32_t result, const char *reply, int32_t size) {
    if (result == ORVIX_OK)
        printf("%s: %d, reply \"%.*s\"\n", call, (int)result, (int)size, reply);
    else
        printf("%s: %d\n", call, (int)result);
    return result != ORVIX_OK;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    const int32_t port = (int32_t)atoi(argv[1]);

    void *library = open_library();
    if (library == NULL) {
        explain_load_failure();
        return 2;
    }
    initialize_fn init = (initialize_fn)find_call(library, "initialize");
    initialize_id_fn init_id = (initialize_id_fn)find_call(library, "initialize_id");
    request_fn req = (request_fn)find_call(library, "request");
    request_id_fn req_id = (request_id_fn)find_call(library, "request_id");
    if (!init || !init_id || !req || !req_id) {
        fprintf(stderr, "%s lacks one of the four calls\n", LIBRARY_NAME);
        return 2;
    }

    char reply[1024]; /* holds the reply and its zero byte */
    int32_t size;
    int failures = 0;
    size = sizeof reply - 1;
    failures += show("initialize", init(port, reply, &size), reply, size);
    size = sizeof reply - 1;
    failures += show("initialize_id", init_id(42, port, reply, &size), reply, size);
    size = sizeof reply - 1;
    failures += show("request", req("hello from C", 0, reply, &size), reply, size);
    size = sizeof reply - 1;
    failures += show("request_id", req_id(42, "hello again", 0, reply, &size), reply, size);
    return failures == 0 ? 0 : 1;
}
