/* The public header compiled as C, and the four calls made from C. */
#include "orvixlib.h"

#include "c_host.h"

int32_t c_host_call_all(int32_t port, char *response, int32_t size, int32_t results[4]) {
    int32_t sizes[4] = {size, size, size, size};
    results[0] = initialize(port, response, &sizes[0]);
    results[1] = initialize_id(9, port, response, &sizes[1]);
    results[2] = request("from C", 0, response, &sizes[2]);
    results[3] = request_id(9, "from C", 0, response, &sizes[3]);
    return sizes[3];
}
