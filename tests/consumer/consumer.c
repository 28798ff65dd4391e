/* A program built against an installed OrvixLib. With no port set, a request
 * must be refused: that proves the header, the link and the load. */
#include <stdio.h>

#include <orvixlib.h>

int main(void) {
    char reply[16];
    int32_t size = 15;
    const int32_t result = request("consumer", 0, reply, &size);
    printf("consumer: request returned %d\n", (int)result);
    return result == ORVIX_REFUSED ? 0 : 1;
}
