#include "orvix-service/record.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvix-service/answer.h"
#include "orvix-service/json_bytes.h"
#include "orvix-service/service_log.h"

namespace orvix::tools {
namespace {

// "2026-12-26T07:50:01.123Z": the civil date of a day count, from Howard
// Hinnant's days-from-civil algorithm run backwards.
std::string utc_time(std::chrono::system_clock::time_point at) {
    const std::int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Rounds down, not toward zero, so times before 1970 keep a positive time of day: -1 ms gives
    // day -1 and 86,399,999 ms, which is 23:59:59.999.
    std::int64_t days = ms >= 0 ? ms / 86'400'000 : (ms - 86'399'999) / 86'400'000;
    const std::int64_t of_day = ms - days * 86'400'000;
    // Moves day 0 to 1 March of year 0. Years then start in March and the leap day falls at their
    // end. 1 January 1970 becomes day 719,468: era 4, year 369 of it, day 306, month index 10.
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const std::int64_t of_era = days - era * 146'097;
    const std::int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36'524 - of_era / 146'096) / 365;
    const std::int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    // January and February belong to the March-based year before, hence the extra 1: 369 + 4 * 400
    // + 1 = 1970.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(of_day / 3'600'000),
                  static_cast<long long>(of_day / 60'000 % 60), static_cast<long long>(of_day / 1000 % 60),
                  static_cast<long long>(of_day % 1000));
    return text;
}

}  // namespace

const char* ending_name(Ending ending) {
    switch (ending) {
    case Ending::answered: return "answered";
    case Ending::closed: return "closed";
    case Ending::reset: return "reset";
    case Ending::cut_off: return "cut_off";
    case Ending::idle: return "idle";
    case Ending::evicted: return "evicted";
    case Ending::stopped: return "stopped";
    case Ending::no_request: return "no_request";
    case Ending::failed: return "failed";
    case Ending::unreachable: return "unreachable";
    case Ending::hung: return "hung";
    }
    return "failed";
}

std::string record_line(const Exchange& exchange) {
    nlohmann::ordered_json line;
    line["time"] = utc_time(exchange.began);
    if (exchange.request) {
        const RequestText parsed = RequestText::of(*exchange.request);
        line["id"] = parsed.id ? nlohmann::ordered_json(*parsed.id) : nlohmann::ordered_json(nullptr);
        line["kind"] = kind_name(parsed.kind);
        line["request"] = bytes_to_json(*exchange.request);
    } else {
        line["id"] = nullptr;
        line["kind"] = nullptr;
        line["request"] = nullptr;
    }
    line["reply"] = exchange.reply ? nlohmann::ordered_json(bytes_to_json(*exchange.reply))
                                   : nlohmann::ordered_json(nullptr);
    // Only where it is so: a reply longer than the record keeps.
    if (exchange.reply_cut) line["reply_cut"] = true;
    line["rule"] = exchange.rule.empty() ? nlohmann::ordered_json(nullptr)
                                         : nlohmann::ordered_json(exchange.rule);
    line["duration_ms"] =
        std::chrono::duration_cast<std::chrono::microseconds>(exchange.took).count() / 1000.0;
    line["ended"] = ending_name(exchange.ending);
    // Only for a request strict rules did not match: why, rule by rule.
    if (!exchange.nearest.empty()) {
        nlohmann::ordered_json nearest = nlohmann::ordered_json::array();
        for (const NearMiss& miss : exchange.nearest) {
            nearest.push_back({{"rule", miss.rule}, {"differing", miss.differing}});
        }
        line["nearest"] = std::move(nearest);
    }
    return line.dump() + "\n";
}

struct Record::Shared {
    explicit Shared(const std::string& path) : file(path) {}

    RecordFile file;
    std::mutex mutex;
    std::condition_variable queued;   // the writer waits here for lines
    std::condition_variable written;  // drain() waits here for the writer
    std::deque<std::string> lines;
    std::size_t queued_bytes = 0;
    std::size_t in_flight = 0;  // taken by the writer, not yet written
    std::size_t lost = 0;
    bool told = false;  // the log has said lines are being lost
    bool closing = false;

    // Counts `count` lost lines and says so once; the caller holds `mutex`.
    void lose(std::size_t count, const std::string& why) {
        lost += count;
        if (told || count == 0) return;
        told = true;
        ServiceLog::instance().line("cannot write the record (" + why +
                                    "): exchanges from here on may not be recorded; serving on");
    }
};

Record::Record(const std::string& path) : shared_(std::make_shared<Shared>(path)) {
    if (!shared_->file.may_wait()) return;
    // Detached: its write may wait on a reader that never reads until the
    // process ends, and what it needs it shares.
    std::thread([shared = shared_] { write_queued(*shared); }).detach();
}

Record::~Record() {
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closing = true;
    }
    shared_->queued.notify_all();
}

void Record::write(const Exchange& exchange) {
    std::string line = record_line(exchange);
    Shared& shared = *shared_;
    if (!shared.file.may_wait()) {
        std::string error;
        if (shared.file.append(line, error)) return;
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.lose(1, error);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.queued_bytes + line.size() > queue_byte_limit) {
            shared.lose(1, "its reader falls behind");
            return;
        }
        shared.queued_bytes += line.size();
        shared.lines.push_back(std::move(line));
    }
    shared.queued.notify_one();
}

void Record::drain(std::chrono::milliseconds limit) {
    Shared& shared = *shared_;
    // The system clock's deadline, as the log's drain has it.
    const auto deadline = std::chrono::system_clock::now() + limit;
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.written.wait_until(lock, deadline,
                              [&shared] { return shared.lines.empty() && shared.in_flight == 0; });
    shared.lose(shared.lines.size() + shared.in_flight, "its reader falls behind");
    shared.lines.clear();
    shared.queued_bytes = 0;
    shared.in_flight = 0;
}

std::size_t Record::lost() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->lost;
}

void Record::write_queued(Shared& shared) {
    std::deque<std::string> taken;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.in_flight = 0;
            shared.written.notify_all();
            shared.queued.wait(lock, [&shared] { return !shared.lines.empty() || shared.closing; });
            if (shared.lines.empty()) return;  // closing
            taken.swap(shared.lines);
            shared.queued_bytes = 0;
            shared.in_flight = taken.size();
        }
        for (const std::string& line : taken) {
            std::string error;
            const bool appended = shared.file.append(line, error);
            const std::lock_guard<std::mutex> lock(shared.mutex);
            // A drain that gave up on the line has counted it already.
            if (shared.in_flight == 0) continue;
            --shared.in_flight;
            if (!appended) shared.lose(1, error);
        }
        taken.clear();
    }
}

}  // namespace orvix::tools
