#include "orvix-service/glob.h"

namespace orvix::tools {
namespace {

constexpr std::size_t word_bits = 64;

// The pattern's `*`-separated pieces, the empty ones kept.
std::vector<std::string_view> pieces_of(std::string_view pattern) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t star = pattern.find('*', start);
        pieces.push_back(pattern.substr(start, star == std::string_view::npos ? star : star - start));
        if (star == std::string_view::npos) return pieces;
        start = star + 1;
    }
}

}  // namespace

Glob::Segment::Segment(std::string_view bytes)
    : bytes_(bytes), any_byte_(bytes.find('?') != std::string_view::npos) {
    const std::size_t m = bytes_.size();
    if (m == 0) return;
    if (!any_byte_) {
        border_.assign(m, 0);
        for (std::size_t i = 1, k = 0; i < m; ++i) {
            while (k > 0 && bytes_[i] != bytes_[k]) k = border_[k - 1];
            if (bytes_[i] == bytes_[k]) ++k;
            border_[i] = k;
        }
        return;
    }
    words_ = (m + word_bits - 1) / word_bits;
    any_positions_.assign(words_, 0);
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % word_bits);
        if (bytes_[i] == '?') {
            any_positions_[i / word_bits] |= bit;
            continue;
        }
        std::uint16_t& slot = slot_of_byte_[static_cast<unsigned char>(bytes_[i])];
        if (slot == 0) {
            slot = static_cast<std::uint16_t>(own_positions_.size() / words_ + 1);
            own_positions_.resize(own_positions_.size() + words_, 0);
        }
        own_positions_[(slot - 1) * words_ + i / word_bits] |= bit;
    }
}

bool Glob::Segment::stands_at(std::string_view text, std::size_t at) const {
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (bytes_[i] != '?' && bytes_[i] != text[at + i]) return false;
    }
    return true;
}

std::size_t Glob::Segment::find(std::string_view text) const {
    if (bytes_.empty()) return 0;
    if (text.size() < bytes_.size()) return std::string_view::npos;
    return any_byte_ ? find_with_any_byte(text) : find_plain(text);
}

std::size_t Glob::Segment::find_plain(std::string_view text) const {
    const std::size_t m = bytes_.size();
    for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != bytes_[k]) k = border_[k - 1];
        if (text[i] == bytes_[k]) ++k;
        if (k == m) return i + 1 - m;
    }
    return std::string_view::npos;
}

std::size_t Glob::Segment::find_with_any_byte(std::string_view text) const {
    // Bit i of the state: the segment's first i + 1 bytes stand just before
    // the text's next byte.
    const std::size_t m = bytes_.size();
    const std::size_t last_word = (m - 1) / word_bits;
    const std::uint64_t last_bit = std::uint64_t{1} << ((m - 1) % word_bits);
    std::vector<std::uint64_t> state(words_, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint16_t slot = slot_of_byte_[static_cast<unsigned char>(text[i])];
        const std::uint64_t* own = slot == 0 ? nullptr : &own_positions_[(slot - 1) * words_];
        std::uint64_t carry = 1;
        for (std::size_t w = 0; w < words_; ++w) {
            const std::uint64_t next_carry = state[w] >> (word_bits - 1);
            const std::uint64_t may = any_positions_[w] | (own != nullptr ? own[w] : 0);
            state[w] = ((state[w] << 1) | carry) & may;
            carry = next_carry;
        }
        if ((state[last_word] & last_bit) != 0) return i + 1 - m;
    }
    return std::string_view::npos;
}

Glob::Glob(std::string_view pattern)
    : head_(pattern.substr(0, pattern.find('*'))),
      tail_(pattern.substr(pattern.rfind('*') == std::string_view::npos ? pattern.size()
                                                                        : pattern.rfind('*') + 1)) {
    const std::vector<std::string_view> pieces = pieces_of(pattern);
    has_star_ = pieces.size() > 1;
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        if (!pieces[i].empty()) middle_.emplace_back(pieces[i]);
    }
}

bool Glob::matches(std::string_view text) const {
    if (!has_star_) return text.size() == head_.size() && head_.stands_at(text, 0);
    if (text.size() < head_.size() + tail_.size()) return false;
    if (!head_.stands_at(text, 0) || !tail_.stands_at(text, text.size() - tail_.size())) return false;
    std::size_t at = head_.size();
    const std::size_t end = text.size() - tail_.size();
    for (const Segment& segment : middle_) {
        const std::size_t found = segment.find(text.substr(at, end - at));
        if (found == std::string_view::npos) return false;
        at += found + segment.size();
    }
    return true;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    return Glob(pattern).matches(text);
}

}  // namespace orvix::tools
