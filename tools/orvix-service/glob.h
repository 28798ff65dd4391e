// Glob patterns for a script's rules: `*` any run of bytes, `?` any one
// byte, every other byte itself. A pattern is its `*`-separated segments:
// the first must stand at the text's start, the last at its end, and those
// between are each found leftmost after the one before, which is where a
// match can always take them. A segment of plain bytes is found by
// Knuth-Morris-Pratt, in time linear in the text; one with `?` by a
// bit-parallel shift-and, in (text length x segment length / 64) steps.
// Nothing backtracks, so no pattern can hang the service on a long
// payload, as a backtracking engine can.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvix::tools {

class Glob {
public:
    explicit Glob(std::string_view pattern);
    bool matches(std::string_view text) const;

private:
    // One `*`-free piece of the pattern, ready to be found in a text.
    class Segment {
    public:
        explicit Segment(std::string_view bytes);
        std::size_t size() const { return bytes_.size(); }
        // Whether the segment stands at `at`; the text holds size() bytes there.
        bool stands_at(std::string_view text, std::size_t at) const;
        // Where the segment first stands in `text`, or npos.
        std::size_t find(std::string_view text) const;

    private:
        std::size_t find_plain(std::string_view text) const;
        std::size_t find_with_any_byte(std::string_view text) const;

        std::string bytes_;
        bool any_byte_ = false;  // holds a `?`
        // Knuth-Morris-Pratt: the longest proper border of each prefix.
        std::vector<std::size_t> border_;
        // Shift-and: per byte value the positions it may take, in words.
        std::size_t words_ = 0;
        std::vector<std::uint64_t> any_positions_;  // the `?` positions
        std::array<std::uint16_t, 256> slot_of_byte_{};  // 0: the byte stands nowhere itself
        std::vector<std::uint64_t> own_positions_;  // per slot, `words_` words
    };

    bool has_star_ = false;
    Segment head_;
    Segment tail_;
    std::vector<Segment> middle_;
};

// One match of `pattern` against `text`, the pattern compiled for it.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace orvix::tools
