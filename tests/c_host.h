/* A host written in C: calls all four functions, storing their results, and
 * returns the last call's reply size. */
#ifndef ORVIX_TESTS_C_HOST_H
#define ORVIX_TESTS_C_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t c_host_call_all(int32_t port, char *response, int32_t size, int32_t results[4]);

#ifdef __cplusplus
}
#endif

#endif
