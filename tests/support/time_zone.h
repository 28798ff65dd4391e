// The process's time zone, set by a test.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace orvix::testing {

// Sets TZ to `zone` (nullptr: unset) and makes the C library read it.
inline void set_time_zone(const char* zone) {
#if defined(_WIN32)
    _putenv_s("TZ", zone != nullptr ? zone : "");
    _tzset();
#else
    if (zone != nullptr) setenv("TZ", zone, 1);
    else unsetenv("TZ");
    tzset();
#endif
}

// Sets the time zone while it lives and puts the earlier one back.
class TimeZoneSetting {
public:
    explicit TimeZoneSetting(const char* zone) {
        const char* earlier = std::getenv("TZ");
        had_zone_ = earlier != nullptr;
        if (had_zone_) earlier_ = earlier;
        set_time_zone(zone);
    }
    ~TimeZoneSetting() { set_time_zone(had_zone_ ? earlier_.c_str() : nullptr); }
    TimeZoneSetting(const TimeZoneSetting&) = delete;
    TimeZoneSetting& operator=(const TimeZoneSetting&) = delete;

private:
    bool had_zone_ = false;
    std::string earlier_;
};

}  // namespace orvix::testing
