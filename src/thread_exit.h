// Catch-alls that let a thread end. glibc ends a cancelled thread, and one
// that calls pthread_exit, by unwinding its stack with an exception that
// must not be swallowed: a catch (...) that does not rethrow it aborts the
// process.
#pragma once

#include <cxxabi.h>

// Put first among a try block's handlers, before catch (...).
#define ORVIX_LET_THREAD_EXIT_PASS \
    catch (const abi::__forced_unwind&) { throw; }
