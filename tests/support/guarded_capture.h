// A stream buffer of a host's own class that captures what it is given,
// thread-safe by a mutex the host names (one of its own, which its other
// threads may hold too), with a hook of the host's code run before each
// write, outside the mutex.
#pragma once

#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>

namespace orvix::testing {

class GuardedCapture : public std::streambuf {
public:
    explicit GuardedCapture(std::mutex& guard, std::function<void()> before_each_write = {})
        : guard_(guard), before_each_write_(std::move(before_each_write)) {}

    std::string text() {
        const std::lock_guard<std::mutex> locked(guard_);
        return text_;
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override {
        if (before_each_write_) before_each_write_();
        const std::lock_guard<std::mutex> locked(guard_);
        text_.append(data, static_cast<std::size_t>(count));
        return count;
    }

private:
    std::mutex& guard_;
    std::function<void()> before_each_write_;
    std::string text_;
};

}  // namespace orvix::testing
