// Swaps std::cout's buffer for a string while it lives. Only programs that
// share std::cout with the library (its objects, or the shared library on
// Linux) see the library's lines this way.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace orvix::testing {

class CoutCapture {
public:
    CoutCapture() : saved_(std::cout.rdbuf(captured_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(saved_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    std::string text() const { return captured_.str(); }

private:
    std::ostringstream captured_;
    std::streambuf* saved_;
};

}  // namespace orvix::testing
