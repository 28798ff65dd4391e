/* A host as an MSVC toolchain builds it: compiled by clang for the
 * *-pc-windows-msvc target, linked by lld-link against OrvixLib.lib with no C
 * runtime at all. It makes all four calls against the service on the port
 * given as its argument, which must echo each request's data, and exits 0
 * when every reply is right.
 *
 *   orvix_msvc_host PORT */
#include "orvixlib.h"

/* The few KERNEL32 calls this host needs, declared here: no Windows SDK. */
#define STD_OUTPUT_HANDLE ((unsigned long)-11)
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

static unsigned long length_of(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

static void say(const char* text) {
    unsigned long written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length_of(text), &written, 0);
}

/* The port: the last word of the command line. */
static int32_t port_argument(void) {
    const char* line = GetCommandLineA();
    const char* word = line;
    for (const char* at = line; *at != '\0'; ++at) {
        if (*at == ' ' && at[1] != ' ' && at[1] != '\0') word = at + 1;
    }
    int32_t port = 0;
    for (; *word >= '0' && *word <= '9'; ++word) port = port * 10 + (*word - '0');
    return port;
}

static int same(const char* reply, int32_t size, const char* expected) {
    if (size != (int32_t)length_of(expected)) return 0;
    for (int32_t i = 0; i < size; ++i) {
        if (reply[i] != expected[i]) return 0;
    }
    return reply[size] == '\0';
}

static int check(const char* call, int32_t result, const char* reply, int32_t size,
                 const char* expected) {
    const int right = result == ORVIX_OK && same(reply, size, expected);
    say(call);
    say(right ? ": right\n" : ": WRONG\n");
    return right;
}

void host_main(void) {
    const int32_t port = port_argument();
    char reply[64];
    int32_t size;
    int right = 1;

    int32_t result;

    /* Each call before its check: the size is read after the call set it. */
    size = 63;
    result = initialize(port, reply, &size);
    right &= check("initialize", result, reply, size, "!orvix_init");
    size = 63;
    result = initialize_id(7, port, reply, &size);
    right &= check("initialize_id", result, reply, size, "!orvix_init");
    size = 63;
    result = request("plain", 0, reply, &size);
    right &= check("request", result, reply, size, "plain");
    size = 63;
    result = request_id(9, "with id", 0, reply, &size);
    right &= check("request_id", result, reply, size, "with id");
    ExitProcess(right ? 0 : 1);
}
