// The script's glob patterns: a table of the cases that tell the segments'
// anchoring and search apart, and random patterns against a plain
// dynamic-programming matcher that is right by construction.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "orvix-service/glob.h"

namespace orvix::tools {
namespace {

// The name becomes part of the test's name through the generator at the end of the instantiation,
// so it must be unique and hold only letters, digits and underscores.
struct GlobCase {
    const char* name;
    std::string pattern;
    std::string text;
    bool matches;
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, AsTheCaseSays) {
    const GlobCase& c = GetParam();
    EXPECT_EQ(c.matches, glob_matches(c.pattern, c.text)) << c.pattern << " on " << c.text;
}

// 141 characters with the question mark at index 70, so both runs of plain letters are longer than
// 64 and the wildcard lies beyond the first 64 positions.
const std::string long_any = std::string(70, 'x') + "?" + std::string(70, 'y');

// Several cases turn on one byte. "ab*ba" needs four bytes, two for each end, so "aba" fails
// although it starts with "ab" and ends with "ba". "*aab*" on "aaab" fails at index 0 on the third
// byte and must still find the match that starts at index 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobMatch,
    ::testing::Values(
        GlobCase{"exact", "abc", "abc", true}, GlobCase{"exact_longer_text", "abc", "abcd", false},
        GlobCase{"any_byte", "a?c", "abc", true}, GlobCase{"any_byte_needs_one", "a?c", "ac", false},
        GlobCase{"empty_pattern_empty_text", "", "", true},
        GlobCase{"empty_pattern_text", "", "a", false}, GlobCase{"star_alone", "*", "", true},
        GlobCase{"star_anything", "*", "any \xff bytes", true},
        GlobCase{"head_anchored", "ab*", "xab", false}, GlobCase{"tail_anchored", "*ab", "abx", false},
        GlobCase{"head_and_tail_may_not_overlap", "ab*ba", "aba", false},
        GlobCase{"head_and_tail_meet", "ab*ba", "abba", true},
        GlobCase{"middle_found_leftmost", "*ab*ab*", "xabyab", true},
        GlobCase{"middle_in_order", "*b*a*", "ab", false},
        GlobCase{"middle_not_into_the_tail", "*ab*b", "ab", false},
        GlobCase{"border_after_a_partial_match", "*aab*", "aaab", true},
        GlobCase{"border_repeated", "*abab*", "abaabab", true},
        GlobCase{"any_byte_in_the_middle", "*a?c*", "xxabbcaxcz", true},
        GlobCase{"any_byte_in_the_middle_missing", "*a?c*", "xxabbbc", false},
        GlobCase{"stars_in_a_row", "a**b", "ab", true},
        GlobCase{"any_byte_across_a_word", "*" + long_any + "*",
                 "--" + std::string(70, 'x') + "Q" + std::string(70, 'y') + "--", true},
        GlobCase{"any_byte_across_a_word_missing", "*" + long_any + "*",
                 std::string(70, 'x') + std::string(70, 'y'), false},
        GlobCase{"a_star_before_a_question_mark", "*?", "", false},
        GlobCase{"question_marks_take_exact_room", "*??*", "a", false}),
    [](const ::testing::TestParamInfo<GlobCase>& info) { return std::string(info.param.name); });

// Whether `pattern` matches `text`, by the table of which prefixes match
// which: right by construction, and too slow for the service.
bool matches_by_table(const std::string& pattern, const std::string& text) {
    // match[p][t] says whether the first p pattern characters match the first t text bytes. The
    // extra row and column stand for the empty prefixes, and every entry starts false.
    std::vector<std::vector<bool>> match(pattern.size() + 1, std::vector<bool>(text.size() + 1));
    match[0][0] = true;
    for (std::size_t p = 1; p <= pattern.size(); ++p) {
        for (std::size_t t = 0; t <= text.size(); ++t) {
            const char c = pattern[p - 1];
            if (c == '*') {
                // A star takes nothing (the row above) or one more byte (the entry to the left),
                // so t must ascend. For "a*" on "ab", match[2][1] comes from match[1][1], and
                // match[2][2] then from match[2][1].
                match[p][t] = match[p - 1][t] || (t > 0 && match[p][t - 1]);
            } else {
                // The test of t comes first because it guards both t - 1 indexes; it also keeps
                // "?" from matching an empty text.
                match[p][t] = t > 0 && match[p - 1][t - 1] && (c == '?' || c == text[t - 1]);
            }
        }
    }
    return match[pattern.size()][text.size()];
}

TEST(GlobMatch, AgreesWithTheTableOnRandomPatterns) {
    // The fixed seed makes a failing round come up again on the next run with the same standard
    // library.
    std::mt19937 random(20270103);
    const auto draw = [&random](const char* alphabet, std::size_t most) {
        const std::string letters(alphabet);
        // Both bounds are inclusive, so empty patterns and texts are drawn too; the spaces are all
        // overwritten below.
        std::string drawn(std::uniform_int_distribution<std::size_t>(0, most)(random), ' ');
        for (char& c : drawn) {
            c = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(random)];
        }
        return drawn;
    };
    for (int round = 0; round < 20000; ++round) {
        // Two letters keep partial and full matches frequent; wildcards appear in the pattern
        // alone.
        const std::string pattern = draw("ab*?", 8);
        const std::string text = draw("ab", 10);
        ASSERT_EQ(matches_by_table(pattern, text), glob_matches(pattern, text))
            << "pattern " << pattern << " on " << text;
    }
}

}  // namespace
}  // namespace orvix::tools
