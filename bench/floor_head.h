// The head of a floor's log line, "[D] [dd.mm.yyyy / hh:mm:ss] ", as the
// library writes it: the same digits whatever the floor's platform.
#pragma once

#include <cstddef>
#include <ctime>

namespace orvix::bench {

inline constexpr char floor_head_template[] = "[D] [dd.mm.yyyy / hh:mm:ss] ";
inline constexpr std::size_t floor_head_length = sizeof floor_head_template - 1;

inline void put_two_digits(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

// Writes the date and time of `local` into `head`, which holds the template.
inline void put_floor_head_time(char* head, const std::tm& local) {
    put_two_digits(head + 5, local.tm_mday);
    put_two_digits(head + 8, local.tm_mon + 1);
    const int year = local.tm_year + 1900;
    put_two_digits(head + 11, year / 100);
    put_two_digits(head + 13, year % 100);
    put_two_digits(head + 18, local.tm_hour);
    put_two_digits(head + 21, local.tm_min);
    put_two_digits(head + 24, local.tm_sec);
}

}  // namespace orvix::bench
