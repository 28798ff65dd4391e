/*
 * A test of account_client.c against a scripted orvix-service (script.json),
 * as a team runs one under CTest: each case checks what the host's code
 * made of the scripted answer, then the record the service wrote is read
 * back to check what the host sent.
 *
 *     test_account_client PORT RECORD
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "account_client.h"

static int failures = 0;

static void check(int held, const char *what) {
    if (!held) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void check_balance(const char *account, int expected_result, const char *expected_text) {
    char text[64] = "";
    const int result = account_balance(7, account, text, sizeof text);
    char what[160];
    snprintf(what, sizeof what, "balance %s: result %d, \"%s\"", account, result, text);
    check(result == expected_result && (expected_text == NULL || strcmp(text, expected_text) == 0),
          what);
}

/* The whole record, read while the service still runs. */
static char *read_record(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return NULL;
    static char text[65536];
    const size_t got = fread(text, 1, sizeof text - 1, file);
    text[got] = '\0';
    fclose(file);
    return text;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: test_account_client PORT RECORD\n");
        return 2;
    }
    check(account_connect(atoi(argv[1]), 7) == 0, "connect");
    check_balance("alice", 0, "12.50");
    check_balance("bob", 0, "3.00");
    check_balance("bob", -1, NULL);      /* then "ERR locked" */
    check_balance("mallory", -1, NULL);  /* reset: the call fails */
    check_balance("eve", -1, NULL);      /* the script's default */

    const char *record = read_record(argv[2]);
    check(record != NULL, "the record can be read");
    if (record != NULL) {
        check(strstr(record, "\"request\":{\"text\":\"7|!orvix_init\"}") != NULL, "the init was recorded");
        check(strstr(record, "\"request\":{\"text\":\"7|balance alice\"},\"reply\":{\"text\":\"12.50\"},"
                             "\"rule\":\"alice\"") != NULL,
              "alice's exchange was recorded with its rule");
        check(strstr(record, "\"rule\":\"the service drops mallory\",\"duration_ms\":") != NULL &&
                  strstr(record, "\"ended\":\"reset\"") != NULL,
              "mallory's reset was recorded");
    }
    printf("%s\n", failures == 0 ? "all account client cases passed" : "account client cases failed");
    return failures == 0 ? 0 : 1;
}
