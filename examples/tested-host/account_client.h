/*
 * A host's own code, the kind a team tests: it asks the OrvixService for an
 * account's balance through OrvixLib.
 */
#ifndef ACCOUNT_CLIENT_H
#define ACCOUNT_CLIENT_H

#include <stddef.h>
#include <stdint.h>

/* Announces client `client` to the service on `port`; 0 when it answered. */
int account_connect(int32_t port, int32_t client);

/* Puts the balance of `account` into `text` (`size` bytes with its zero
 * byte); 0 on success, -1 when the service could not be asked or refused
 * ("ERR ..."). */
int account_balance(int32_t client, const char *account, char *text, size_t size);

#endif
