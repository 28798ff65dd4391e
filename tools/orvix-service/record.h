// The record of every exchange (--record FILE): one JSON line per
// connection as it ends (an answered one just before its reply's first part
// goes out), written whole as it happens, so that a test can read it while
// the service runs and a host that has its answer finds it there.
// docs/testing.md has its fields. A line that cannot be written (a full
// disk, a reader that falls behind) is lost and counted, the log says so
// once, and the service serves on; the file never holds half a line.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvix-service/answer.h"

#include "orvix-service/platform/record_file.h"

namespace orvix::tools {

// How a connection ended, as the record names it.
enum class Ending {
    answered,    // the reply sent
    closed,      // closed in order without a reply (--close, a rule's close)
    reset,       // reset without a reply (a rule's reset, the real service's)
    cut_off,     // a request over 64 KiB, reset
    idle,        // nothing sent within --idle-timeout, reset
    evicted,     // nothing sent yet, reset to admit a waiting connection
    stopped,     // ended by a stop before its answer, reset
    no_request,  // the client closed, or failed, before it sent anything
    failed,      // the reply could not be sent
    unreachable,  // the proxy could not reach the real service, reset
    hung,        // a rule's hang: nothing sent until the client closed or the stop
};

const char* ending_name(Ending ending);

struct Exchange {
    std::chrono::system_clock::time_point began;
    std::chrono::steady_clock::duration took;
    std::optional<std::string> request;
    std::optional<std::string> reply;
    bool reply_cut = false;  // the reply held more than the record keeps
    std::string rule;  // empty when nothing decided an answer
    std::vector<NearMiss> nearest;  // for a request strict rules did not match
    Ending ending = Ending::answered;
};

class Record {
public:
    // The most lines for a record that may wait hold in its queue, in bytes.
    static constexpr std::size_t queue_byte_limit = 1024 * 1024;

    // Creates or empties `path`; throws std::runtime_error when it can't.
    explicit Record(const std::string& path);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // A regular file gets the line at once, before the caller goes on. One
    // that may wait (a pipe, a FIFO, a terminal) gets it from a thread of
    // the record's own through a queue bounded in bytes, so that a reader
    // that falls behind never holds an answer or a stop; a line past the
    // bound is lost and counted.
    void write(const Exchange& exchange);

    // Waits at most `limit` for the queued lines to be written; what is
    // still queued then is lost and counted.
    void drain(std::chrono::milliseconds limit);

    // Exchanges that could not be written.
    std::size_t lost() const;

private:
    struct Shared;
    static void write_queued(Shared& shared);

    std::shared_ptr<Shared> shared_;  // with the writer, which may outlive this
};

// One record line for `exchange`, its newline included.
std::string record_line(const Exchange& exchange);

}  // namespace orvix::tools
