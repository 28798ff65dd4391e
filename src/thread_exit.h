// Catch-alls that let a thread end. glibc ends a cancelled thread, and one
// that calls pthread_exit, by unwinding its stack with an exception that
// must not be swallowed: a catch (...) that does not rethrow it aborts the
// process.
#pragma once

#include <cxxabi.h>

// Put first among a try block's handlers, before catch (...).
#define ORVIX_LET_THREAD_EXIT_PASS \
    catch (const abi::__forced_unwind&) { throw; }

// The unwinding carries no C++ object, so the handler above binds its
// reference to none, as libstdc++'s own handlers of it do; the function that
// holds it is exempt from the sanitizer's null-reference check (and kept
// out of line, where the exemption holds).
#define ORVIX_CATCHES_THREAD_EXIT __attribute__((no_sanitize("null"), noinline))
