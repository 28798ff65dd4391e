/* A program built against an installed OrvixLib. Without arguments, a request
 * must be refused, since no port is set: that proves the header, the link and
 * the load. Given the port of a running orvix-service, it initialises and
 * makes one request, whose reply must be the text it sent. Built through the
 * CMake package, it also checks that the header it found is of the version
 * the package says it is. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <orvixlib.h>

int main(int argc, char** argv) {
    static const char text[] = "consumer";
#ifdef ORVIX_PACKAGE_VERSION
    char header_version[32];
    snprintf(header_version, sizeof header_version, "%d.%d.%d", ORVIX_VERSION_MAJOR,
             ORVIX_VERSION_MINOR, ORVIX_VERSION_PATCH);
    if (strcmp(header_version, ORVIX_PACKAGE_VERSION) != 0) {
        printf("consumer: the header is %s, the package %s\n", header_version,
               ORVIX_PACKAGE_VERSION);
        return 1;
    }
#endif
    char reply[16];
    int32_t size = (int32_t)sizeof reply - 1;
    if (argc < 2) {
        const int32_t result = request(text, 0, reply, &size);
        printf("consumer: request before initialize returned %d\n", (int)result);
        return result == ORVIX_REFUSED ? 0 : 1;
    }
    char init_reply[16];
    int32_t init_size = (int32_t)sizeof init_reply - 1;
    const int32_t initialized = initialize((int32_t)atoi(argv[1]), init_reply, &init_size);
    const int32_t result = request(text, 0, reply, &size);
    printf("consumer: initialize returned %d, request returned %d\n", (int)initialized, (int)result);
    return initialized == ORVIX_OK && result == ORVIX_OK && size == (int32_t)strlen(text) &&
                   memcmp(reply, text, strlen(text)) == 0
               ? 0
               : 1;
}
