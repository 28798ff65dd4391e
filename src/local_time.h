// The local time the log's lines are stamped with.
#pragma once

namespace orvix {

// Broken-down local time with the calendar's numbers (month 1 to 12, full
// year), as the log writes them.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const LocalTime& a, const LocalTime& b) noexcept {
        return a.second == b.second && a.minute == b.minute && a.hour == b.hour &&
               a.day == b.day && a.month == b.month && a.year == b.year;
    }
    friend bool operator!=(const LocalTime& a, const LocalTime& b) noexcept { return !(a == b); }
};

}  // namespace orvix
