/*
 * Turns OrvixLib's calls into plain 0 or -1 results, with local buffers for request and reply.
 */
#include "account_client.h"

#include <stdio.h>
#include <string.h>

#include "orvixlib.h"

int account_connect(int32_t port, int32_t client) {
    char reply[256];
    int32_t size = (int32_t)sizeof reply - 1;
    return initialize_id(client, port, reply, &size) == ORVIX_OK ? 0 : -1;
}

int account_balance(int32_t client, const char *account, char *text, size_t size) {
    char request[128];
    char reply[256];
    /* One byte is kept back for the reply's zero byte. */
    int32_t reply_size = (int32_t)sizeof reply - 1;
    snprintf(request, sizeof request, "balance %s", account);
    if (request_id(client, request, 0, reply, &reply_size) != ORVIX_OK) return -1;
    /* A refusal arrives as reply text in a call that itself succeeded, so both checks are needed. */
    if (strncmp(reply, "ERR", 3) == 0) return -1;
    snprintf(text, size, "%s", reply);
    return 0;
}
