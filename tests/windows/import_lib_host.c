/* A host linked at build time against OrvixLib.lib: it must load the DLL and
 * reach a call. With no port set the call is refused, so it returns 1. */
#include <stdio.h>

#include "orvixlib.h"

int main(void) {
    char reply[8];
    int32_t size = 7;
    const int32_t result = request("x", 0, reply, &size);
    printf("request returned %d\n", (int)result);
    return result == ORVIX_REFUSED ? 0 : 1;
}
