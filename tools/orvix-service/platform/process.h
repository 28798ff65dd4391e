// What orvix-service needs of its process, on POSIX and on Windows.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvix::tools {

// The command line's words in UTF-8, as the system names them: on Windows
// from its UTF-16 command line, not main()'s ANSI code page, which cannot
// hold every name (a script in a Cyrillic folder); elsewhere argv itself.
std::vector<std::string> arguments_in_utf8(int argc, char** argv);

// Writes all of it to standard error unless the write fails (a reader that
// went away), past any stdio buffer or lock, so that a writer blocked on it
// holds nothing the rest of the program needs, exit() included.
void write_to_standard_error(const char* data, std::size_t length);

// How many connections the process's descriptor limit leaves room for,
// beside the descriptors the service needs for itself; no bound where the
// platform sets none.
std::size_t connections_the_descriptor_limit_allows();

// A write to a connection or a pipe whose reader went away fails rather than
// kill the process (SIGPIPE is ignored on POSIX).
void survive_broken_pipes();

// Unblocks the stop signals in the calling thread: a parent may start the
// service with them blocked (a mask is inherited), and the service would
// then never stop. Call it before any thread is started.
void accept_stop_signals();

// The signals that ask the service to stop (SIGINT, SIGTERM and SIGHUP on POSIX;
// on Windows SIGTERM, the console's events coming below), but for one the
// service was started with ignored (nohup, a shell's background job): that
// one stays ignored, as such a parent expects.
std::vector<int> stop_signals();

// Gives the memory that freed blocks hold back to the system, after a burst
// of connections has ended. Nothing where the platform's allocator does it
// by itself.
void give_memory_back();

// Where a console's Ctrl+C, Ctrl+Break, close or the session's end arrive as
// events rather than signals (Windows), each calls `request_stop` from the
// thread the system calls it on. Nothing where they are signals.
void stop_on_console_events(std::function<void()> request_stop);

}  // namespace orvix::tools
