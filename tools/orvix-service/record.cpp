/*
 * Turns a finished exchange into one line of JSON and appends it to the record file. record_line
 * builds the whole line, newline included, before Record::write hands it to the file in a single
 * append. A failed append is counted, not thrown, so the caller carries on.
 */
#include "orvix-service/record.h"

#include <cstdint>
#include <cstdio>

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
    }
    // Reached only by a value outside the enumeration.
    return "failed";
}

// What is absent is written as null, so each line has the same fields in the same order. dump()
// escapes newlines inside strings, which keeps an exchange on one line.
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
    line["rule"] = exchange.rule.empty() ? nlohmann::ordered_json(nullptr)
                                         : nlohmann::ordered_json(exchange.rule);
    // Dividing microseconds by 1000.0 keeps the fraction: 1500 becomes 1.5.
    line["duration_ms"] =
        std::chrono::duration_cast<std::chrono::microseconds>(exchange.took).count() / 1000.0;
    line["ended"] = ending_name(exchange.ending);
    return line.dump() + "\n";
}

Record::Record(const std::string& path) : file_(path) {}

void Record::write(const Exchange& exchange) {
    std::string error;
    if (file_.append(record_line(exchange), error)) return;
    // The test sees the count before the increment, so only the first loss is logged. lost_ is a
    // plain counter: calls must not overlap.
    if (lost_++ == 0) {
        ServiceLog::instance().line("cannot write the record (" + error +
                                    "): exchanges from here on are not recorded; serving on");
    }
}

}  // namespace orvix::tools
