/*
 * orvixlib.h - the public interface of OrvixLib.
 *
 * OrvixLib is a small client that a host application loads into its own
 * process to talk to the OrvixService, a local server listening on a TCP port
 * of 127.0.0.1. Every call opens one connection, sends one text (the client id
 * in decimal, "|" and a payload), reads one reply into the caller's buffer,
 * closes the connection and returns a result code. Each stage is announced by
 * a timestamped line on the process's standard output:
 *
 *     [D] [01.02.2020 / 09:03:05] Cleaning up
 *
 * The library keeps one piece of state, the service port, set by the
 * initialisation calls. It starts no threads and holds nothing between calls.
 * All calls may be made from several threads at once.
 *
 * Reply buffer, shared by all four calls:
 *   response       a buffer of the caller's, at least *response_size + 1 bytes
 *                  long: the reply is followed by one zero byte.
 *   response_size  on entry, the most reply bytes the caller accepts (>= 0).
 *                  After result 0 it holds the number of reply bytes received
 *                  (zero bytes inside the reply included); response holds those
 *                  bytes and then a zero byte. After any other result neither
 *                  *response_size nor the buffer has been touched.
 *   A reply is what one receive returns: at most *response_size bytes, and
 *   possibly only the first part of a reply the service sends in pieces.
 *   The library keeps neither pointer after the call returns.
 *
 * What a host must plan for:
 *   - Every call blocks its thread until the service answers or the system
 *     gives up; the library has no time-out of its own. Keep calls off a UI
 *     thread.
 *   - A reply exactly *response_size bytes long may have been cut: the one
 *     receive delivers at most that many bytes and the rest is lost.
 *   - ORVIX_FAILED carries no detail by design; the service's own log, or
 *     orvix-call against the same port, tells more.
 *   - The port is one setting for the whole process, shared by all threads.
 *   - The calls are cdecl. On 32-bit Windows, declare them so in hosts whose
 *     default is stdcall (.NET: CallingConvention.Cdecl; Python: CDLL).
 *   - The library may be called until the process ends, from exit handlers
 *     and static destructors too, and may be unloaded and loaded again (the
 *     port is then zero). It allocates no memory of its own in steady
 *     state; only a log line padded wider than 4 KiB by a pending width
 *     of the host's may need some.
 *   - Locks: each log line takes the C library's lock on stdout
 *     (flockfile(stdout); _lock_file on Windows), recursive, for as long
 *     as it reads the host's std::cout (its buffer, tie, flags, width and
 *     locale), and takes no other lock while it holds it: a thread that
 *     holds it may call the library, and a host may change std::cout under
 *     it. The line is written under that lock only when it is the C++
 *     runtime's alone: std::cout's buffer is the runtime's own over stdout
 *     (synchronised with stdio or not) or a std::stringbuf, no stream is
 *     tied to it, and its locale's number facets are the classic ones. A
 *     std::filebuf (whose write may wait for whoever reads its file) gets
 *     the line under a lock of the library's own instead, under which no
 *     other lock is taken. Everything else of the host's that a line can
 *     reach (a buffer of its own class, a FILE of its own behind the
 *     runtime's pass-through, its facets, a tied stream) runs with no lock
 *     of the library's held: the line is put together whole first, then
 *     handed over in one write and one flush. Keeping lines from concurrent
 *     calls whole is then that buffer's job, and a host that puts a buffer
 *     into std::cout must keep it alive until every call that may use it
 *     has returned. Of the host's std::cout the library changes only a
 *     pending width, which the next line uses up.
 *   - Writing a line waits until its destination takes it. A stdout that
 *     nobody reads (a full pipe) blocks every calling thread for good, each
 *     waiting for the line ahead of it. Signals that interrupt the write and
 *     a non-blocking stdout are waited out: the line is finished, and the
 *     host's std::cout is not left failed.
 *   - A stdout pipe whose reader has gone never ends the host. A call
 *     blocks SIGPIPE on its thread at its first write to a descriptor (the
 *     first line that reaches stdout or a std::filebuf) and gives the
 *     host's mask back when it returns, or before any host code runs
 *     inside it; a write that meets a broken pipe takes the one SIGPIPE it
 *     raised there and then. Host code always runs under the host's own mask
 *     and handler. A SIGPIPE sent to the calling thread while the call holds
 *     it blocked is delivered when the call returns; should a later line of
 *     the same call meet a broken pipe in that time, the two are one signal
 *     to the kernel, and it is taken. The line is dropped and the call's
 *     result stands.
 *   - A thread blocked in a call may be cancelled (deferred
 *     pthread_cancel): the connect, the send and the receive are the calls'
 *     only cancellation points, and the thread's unwinding closes the
 *     call's socket. Log lines are not cancellation points.
 *   - Every socket the library opens is close-on-exec (not inheritable on
 *     Windows): a child started during a call does not inherit it.
 */
#ifndef ORVIXLIB_H
#define ORVIXLIB_H

#include <stdint.h>

/* The version of this header and of the library it was shipped with.
 * ORVIX_VERSION is one number for preprocessor tests:
 * major * 10000 + minor * 100 + patch, so 1.5.0 is 10500. */
#define ORVIX_VERSION_MAJOR 1
#define ORVIX_VERSION_MINOR 5
#define ORVIX_VERSION_PATCH 0
#define ORVIX_VERSION \
    (ORVIX_VERSION_MAJOR * 10000 + ORVIX_VERSION_MINOR * 100 + ORVIX_VERSION_PATCH)

/* Export block: ORVIX_BUILDING_LIBRARY is defined only while the library
 * itself is compiled; ORVIX_STATIC when its objects are linked in directly. */
#if defined(ORVIX_STATIC)
#define ORVIX_API
#elif defined(_WIN32)
#if defined(ORVIX_BUILDING_LIBRARY)
#define ORVIX_API __declspec(dllexport)
#else
#define ORVIX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ORVIX_API __attribute__((visibility("default")))
#else
#define ORVIX_API
#endif

/* The calls use the C calling convention, spelled out on 32-bit Windows where
 * a host's compiler may default to another one. */
#if defined(_WIN32) && !defined(_WIN64)
#define ORVIX_CALL __cdecl
#else
#define ORVIX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Result codes. Every call returns one of these. They are part of the
 * interface: never change the number of a code or reuse one.
 */
/* The text was sent and a reply, possibly empty, was received into response. */
#define ORVIX_OK 0
/* Refused before any connection: no port is set (never initialised, or
 * initialised with port 0), an argument is invalid (a null pointer, a negative
 * *response_size, a request text that is too long), or the platform's socket
 * layer did not start. A line at level E on standard output says which. */
#define ORVIX_REFUSED 1
/* The connection, the send or the receive failed, for example because no
 * service listens on the port. No log line says so. */
#define ORVIX_FAILED (-1)

/* The longest text a call sends: the id in decimal, "|" and the data. A
 * request whose text would be longer is refused with ORVIX_REFUSED. */
#define ORVIX_REQUEST_TEXT_LIMIT 16383

/*
 * initialize_id - set the service port and announce client `id`.
 *
 *   id             the client id, any value; written in decimal at the head
 *                  of the text sent. The library does not store it.
 *   port           the service's TCP port on 127.0.0.1. Stored before anything
 *                  else, whatever its value, for every later call until the
 *                  next initialisation. The connection uses its low 16 bits;
 *                  0 clears the port, so this and later calls are refused.
 *   response, response_size   the reply buffer (see above).
 *
 * Sends "<id>|!orvix_init" and returns the service's answer in response.
 * Returns ORVIX_OK, ORVIX_REFUSED or ORVIX_FAILED. The port stays stored
 * even when this call's own exchange fails.
 */
ORVIX_API int32_t ORVIX_CALL initialize_id(int32_t id, int32_t port, char *response,
                                           int32_t *response_size);

/* initialize - the same as initialize_id with client id 0. */
ORVIX_API int32_t ORVIX_CALL initialize(int32_t port, char *response, int32_t *response_size);

/*
 * request_id - forward a text of the host's to the service as client `id`.
 *
 *   id             the client id, any value; written in decimal at the head
 *                  of the text sent. It need not match an initialisation's id.
 *   data           a zero-terminated text, sent byte for byte after "<id>|".
 *                  The whole request text must fit ORVIX_REQUEST_TEXT_LIMIT
 *                  (16383) bytes, so data may be at most 16382 bytes less
 *                  the id's characters; a longer one,
 *                  or a null data, is refused with ORVIX_REFUSED and nothing
 *                  is sent.
 *   reserved       ignored; kept for the position of the later arguments.
 *   response, response_size   the reply buffer (see above).
 *
 * Returns ORVIX_OK, ORVIX_REFUSED (also when no port has been set) or
 * ORVIX_FAILED.
 */
ORVIX_API int32_t ORVIX_CALL request_id(int32_t id, const char *data, int32_t reserved,
                                        char *response, int32_t *response_size);

/* request - the same as request_id with client id 0. */
ORVIX_API int32_t ORVIX_CALL request(const char *data, int32_t reserved, char *response,
                                     int32_t *response_size);

#ifdef __cplusplus
}
#endif

#endif /* ORVIXLIB_H */
