// The line writer and the front ends, on a stream the test owns or on the
// process's std::cout shared with the "host" (this test program).
#include <gtest/gtest.h>

#include <cstdio>

#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "line_output.h"
#include "logger.h"
#include "second_cache.h"
#include "orvixlib.h"
#include "support/cout_capture.h"
#include "support/fake_service.h"
#include "support/log_lines.h"
#include "support/reply_buffer.h"
#include "support/stdout_capture.h"
#include "support/time_zone.h"

namespace orvix::testing {
namespace {

// Fields are set by name, so the order in which LocalTime declares them doesn't matter here.
// Nothing is range-checked, which lets the head tests pass in a month of 123 or a negative hour.
LocalTime at(int year, int month, int day, int hour, int minute, int second) {
    LocalTime time;
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    return time;
}

// A formatted line on a stream of the test's own, as the log writes one.
void write_formatted(std::ostream& out, LogLevel level, const LocalTime& time,
                     std::string_view text, std::string_view tail = {}) {
    LineStorage storage;
    // The settings are taken before the width is reset, because the pending width has to reach the
    // opening bracket through them. With the two lines swapped, the padding tests would see no
    // padding.
    const StreamSettings settings = StreamSettings::of(out);
    out.width(0);
    write_formatted_line(storage, settings, level, time, text, tail);
    // write() is unformatted output, so the stream's width and fill can't touch the finished line
    // a second time.
    out.write(storage.data(), static_cast<std::streamsize>(storage.size()));
}

// --- The shape of a line ----------------------------------------------------

struct LineCase {
    // Becomes part of the test's name, so it must be unique in the list and hold just letters,
    // digits and underscores.
    const char* name;
    LogLevel level;
    LocalTime time;
    std::string message;
    // The whole expected output, closing newline included.
    std::string line;
};

class LineShape : public ::testing::TestWithParam<LineCase> {};

// The stream is a fresh one with default settings, so these cases pin down the plain form: two
// digits for day, month and times, four for the year, as in 987 giving 0987. The message goes in
// as data, so its percent signs come out unchanged.
TEST_P(LineShape, IsWrittenExactly) {
    const LineCase& c = GetParam();
    std::ostringstream out;
    write_formatted(out, c.level, c.time, c.message);
    EXPECT_EQ(c.line, out.str());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineShape,
    ::testing::Values(
        LineCase{"debug_morning", LogLevel::Debug, at(2020, 2, 1, 9, 3, 5), "Cleaning up",
                 "[D] [01.02.2020 / 09:03:05] Cleaning up\n"},
        LineCase{"first_second_of_a_year", LogLevel::Info, at(2021, 1, 1, 0, 0, 0), "x",
                 "[I] [01.01.2021 / 00:00:00] x\n"},
        LineCase{"last_second_of_a_year", LogLevel::Warning, at(1999, 12, 31, 23, 59, 59), "y",
                 "[W] [31.12.1999 / 23:59:59] y\n"},
        LineCase{"short_year_is_padded", LogLevel::Debug, at(987, 6, 15, 12, 30, 45), "old",
                 "[D] [15.06.0987 / 12:30:45] old\n"},
        LineCase{"error_level", LogLevel::Error, at(2020, 2, 1, 9, 3, 5),
                 "Argument error: port == 0",
                 "[E] [01.02.2020 / 09:03:05] Argument error: port == 0\n"},
        LineCase{"empty_message", LogLevel::Debug, at(2020, 2, 1, 9, 3, 5), "",
                 "[D] [01.02.2020 / 09:03:05] \n"},
        LineCase{"message_bytes_unchanged", LogLevel::Debug, at(2020, 2, 1, 9, 3, 5),
                 "%s %i %% \t|", "[D] [01.02.2020 / 09:03:05] %s %i %% \t|\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(LevelLetter, ComesFromTheTableByIndex) {
    EXPECT_EQ('D', level_letter(LogLevel::Debug));
    EXPECT_EQ('I', level_letter(LogLevel::Info));
    EXPECT_EQ('W', level_letter(LogLevel::Warning));
    EXPECT_EQ('E', level_letter(LogLevel::Error));
}

// --- The two ways of building a head -----------------------------------------

// The plain builder serves streams that print plain decimals; any other
// stream goes through the stream's own number formatting. A locale that
// differs from the classic one only in being another object sends a stream
// the second way while it prints the same characters, so the two builders
// must agree on every input.
std::locale same_as_classic() {
    // The locale owns the new facet and deletes it with its last copy. The result has no name, so
    // it compares unequal to the classic locale although its digits, separators and lack of
    // grouping are the same.
    return std::locale(std::locale::classic(), new std::numpunct<char>);
}

struct HeadCase {
    LogLevel level;
    LocalTime time;
    // Set with width() on both streams before the line is written, as a host's leftover setw would
    // be.
    std::streamsize pending_width;
};

// Writes the same line to two fresh streams that differ in their locale object alone. The plain
// result is returned and the other is handed back through via_stream, so the caller can compare
// them.
std::string through_both_builders(const HeadCase& c, std::string* via_stream) {
    std::ostringstream plain_out;
    std::ostringstream stream_out;
    stream_out.imbue(same_as_classic());
    plain_out.width(c.pending_width);
    stream_out.width(c.pending_width);
    write_formatted(plain_out, c.level, c.time, "m");
    write_formatted(stream_out, c.level, c.time, "m");
    *via_stream = stream_out.str();
    return plain_out.str();
}

TEST(HeadBuilders, AgreeOnEveryInput) {
    // Besides ordinary times, the cases hold negative numbers, numbers wider than their field and
    // both ends of int. The smallest int is spelled as a subtraction because 2147483648 doesn't
    // fit an int literal. A width of 1 adds nothing to the one-character bracket, 5 adds four
    // characters and 40 adds 39.
    const HeadCase cases[] = {
        {LogLevel::Debug, at(2020, 2, 1, 9, 3, 5), 0},
        {LogLevel::Info, at(2020, 2, 1, 9, 3, 5), 0},
        {LogLevel::Warning, at(2020, 2, 1, 9, 3, 5), 0},
        {LogLevel::Error, at(2020, 2, 1, 9, 3, 5), 0},
        {LogLevel::Debug, at(-1, -2, -3, -4, -5, -6), 0},
        {LogLevel::Info, at(-2147483647 - 1, -12, 0, -23, -59, -60), 0},
        {LogLevel::Debug, at(2147483647, 123, 456, 789, 1000, 99999), 0},
        {LogLevel::Error, at(7, 1, 1, 0, 0, 0), 1},
        {LogLevel::Debug, at(2020, 2, 1, 9, 3, 5), 5},
        {LogLevel::Info, at(-5, -1, 10, 0, 0, -9), 40},
    };
    for (const HeadCase& c : cases) {
        std::string via_stream;
        const std::string via_plain = through_both_builders(c, &via_stream);
        // The stream's own formatting stands as the expected side, since the plain builder has to
        // imitate it.
        EXPECT_EQ(via_stream, via_plain) << "level " << level_letter(c.level) << ", width "
                                         << c.pending_width;
    }
}

// The calls run in order and change the level alone, then the second alone, then level and year
// together. A head wrongly reused from the line before would show a stale letter or time.
TEST(HeadBuilders, TheHeadFollowsTheLevelAndTheSecond) {
    const auto line = [](LogLevel level, const LocalTime& time) {
        std::ostringstream out;
        write_formatted(out, level, time, "m");
        return out.str();
    };
    EXPECT_EQ("[D] [01.02.2020 / 09:03:05] m\n", line(LogLevel::Debug, at(2020, 2, 1, 9, 3, 5)));
    EXPECT_EQ("[I] [01.02.2020 / 09:03:05] m\n", line(LogLevel::Info, at(2020, 2, 1, 9, 3, 5)));
    EXPECT_EQ("[I] [01.02.2020 / 09:03:06] m\n", line(LogLevel::Info, at(2020, 2, 1, 9, 3, 6)));
    EXPECT_EQ("[E] [01.02.2021 / 09:03:06] m\n", line(LogLevel::Error, at(2021, 2, 1, 9, 3, 6)));
}

TEST(LineMessage, TextAndTailAreCutTogetherToTheBound) {
    // The tail alone fills the bound, so the ten characters of "Response: " must push its last ten
    // off. The head and the newline lie outside the bound.
    const std::string tail(log_message_limit, 't');
    std::ostringstream out;
    write_formatted(out, LogLevel::Debug, at(2020, 2, 1, 9, 3, 5), "Response: ", tail);
    const std::string head = "[D] [01.02.2020 / 09:03:05] ";
    EXPECT_EQ(head + "Response: " + tail.substr(0, log_message_limit - 10) + "\n", out.str());
}

// --- The stamp of the current second ------------------------------------------

// What a stamp of `second` must hold, made without the cache.
Stamp expected_stamp(std::int64_t second) {
    // EXPECT is used because the ASSERT macros return without a value and can't stand in a
    // function that returns a Stamp.
    Stamp stamp;
    EXPECT_TRUE(local_time_of(second, stamp.local));
    stamp.head_length = build_plain_head(stamp.head, stamp.local);
    return stamp;
}

// Bytes of the head past head_length are not part of the stamp, so they are left out. The lengths
// are compared first, and the texts are built when they agree.
bool same_stamp(const Stamp& a, const Stamp& b) {
    return a.local == b.local && a.head_length == b.head_length &&
           std::string(a.head, a.head_length) == std::string(b.head, b.head_length);
}

TEST(SecondCache, GivesTheStampOfTheSecondAskedFor) {
    SecondCache cache;
    const std::int64_t base = 1'580'547'785;  // 1 February 2020, 9:03:05 UTC
    // The same second twice asks for one already kept, then come one step forward, an hour back
    // and a leap of 366 days. As 2020 has a 29 February, that leap ends on 1 February 2021, with
    // the same day, month and time in UTC but another year.
    for (const std::int64_t second : {base, base, base + 1, base - 3600, base + 86'400 * 366}) {
        // A new stamp for each request, so that fields left from the previous one can't satisfy
        // the comparison.
        Stamp stamp;
        ASSERT_TRUE(cache.stamp_of(second, stamp));
        EXPECT_TRUE(same_stamp(expected_stamp(second), stamp)) << "second " << second;
    }
}

// The zone is read when a second is first converted: a change shows from
// the next second on, and the second already kept stays as it was.
TEST(SecondCache, AChangeOfTimeZoneShowsFromTheNextSecond) {
    const std::int64_t second = 1'580'547'785;  // 1 February 2020, 9:03:05 UTC
    SecondCache cache;
    Stamp stamp;
    {
        const TimeZoneSetting utc("UTC0");
        ASSERT_TRUE(cache.stamp_of(second, stamp));
        EXPECT_EQ(9, stamp.local.hour);
    }
    // A POSIX zone string gives what is added to local time to reach UTC, so minus ten lies east:
    // 9:03 UTC reads as 19:03.
    const TimeZoneSetting east("ORV-10");  // ten hours east of UTC
    ASSERT_TRUE(cache.stamp_of(second, stamp));
    EXPECT_EQ(9, stamp.local.hour) << "the kept second is converted again";
    ASSERT_TRUE(cache.stamp_of(second + 1, stamp));
    EXPECT_EQ(19, stamp.local.hour);
    // The stamp's head has a question mark where a line has its level letter, so the stamp doesn't
    // depend on a level.
    EXPECT_EQ("[?] [01.02.2020 / 19:03:06] ", std::string(stamp.head, stamp.head_length));
}

// A writer moves the seconds on while readers take stamps of whichever
// second is current: no reader may see a stamp torn between two seconds.
TEST(SecondCache, ReadersNeverSeeATornStampWhileTheSecondsAdvance) {
    SecondCache cache;
    const std::int64_t base = 1'600'000'000;
    constexpr int seconds = 3000;
    std::vector<Stamp> expected;
    // Filled before any thread starts, so the readers share the vector without a lock.
    for (int i = 0; i < seconds; ++i) expected.push_back(expected_stamp(base + i));
    std::atomic<int> current{0};
    std::atomic<bool> torn{false};

    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            // A reader starts at second 0 and then follows current, leaving once it reads 2999,
            // the last index. The writer must therefore reach that value, or the readers would
            // never end.
            for (int now = 0; now < seconds - 1; now = current.load()) {
                Stamp stamp;
                // The writer may move on between the load and this call, so a reader can ask for a
                // second that is no longer the newest. It must still get that second's own stamp.
                // The result goes into an atomic flag that the main thread checks once.
                if (!cache.stamp_of(base + now, stamp) || !same_stamp(expected[now], stamp)) torn = true;
            }
        });
    }
    for (int i = 0; i < seconds; ++i) {
        Stamp stamp;
        ASSERT_TRUE(cache.stamp_of(base + i, stamp));
        // Published after the cache has given this second's stamp, so readers are sent to seconds
        // the writer has already asked for.
        current = i;
    }
    // The readers use the cache, the vector and the flags by reference, so they must end before
    // the verdict is read and those locals go away.
    for (std::thread& reader : readers) reader.join();
    EXPECT_FALSE(torn);
}

// --- The host's stream settings ---------------------------------------------

TEST(HostStream, NumbersFollowTheHostsBaseAndAdjustmentAndSettingsComeBack) {
    std::ostringstream out;
    out << std::hex << std::left << std::setfill('*') << std::setw(5);
    write_formatted(out, LogLevel::Info, at(2020, 2, 1, 9, 3, 5), "m");

    // The pending width pads the opening bracket; left adjustment pads each
    // number on its right; 2020 is 7e4 in hexadecimal.
    EXPECT_EQ("[0000I] [10.20.7e40 / 90:30:50] m\n", out.str());
    EXPECT_EQ(std::ios_base::hex | std::ios_base::left,
              out.flags() & (std::ios_base::basefield | std::ios_base::adjustfield));
    EXPECT_EQ('*', out.fill());
    // The pending width was spent on the bracket, as a stream's own insertion would spend it.
    EXPECT_EQ(0, out.width());

    // str("") empties the text but keeps flags and fill, so the next insertion shows whether the
    // host's left adjustment and asterisk survived.
    out.str("");
    out << std::setw(4) << 7;
    EXPECT_EQ("7***", out.str()) << "the host's own padding changed";
}

// Groups digits in threes, as some locales do.
struct ThousandsGrouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The character's value is the group size, so this is the byte 3 and not the digit '3'. The
    // last size given repeats for higher digits.
    std::string do_grouping() const override { return "\3"; }
};

TEST(HostStream, NumbersFollowTheHostsLocale) {
    std::ostringstream out;
    // Made without a reference count, the facet belongs to the locale, which deletes it. Of the
    // date's numbers, the year alone has more than three digits, so 2020 turns into 2,020.
    out.imbue(std::locale(out.getloc(), new ThousandsGrouping));
    write_formatted(out, LogLevel::Debug, at(2020, 2, 1, 9, 3, 5), "m");
    EXPECT_EQ("[D] [01.02.2,020 / 09:03:05] m\n", out.str());
}

TEST(HostStream, PendingWidthPadsTheOpeningBracketOnADefaultStream) {
    std::ostringstream out;
    out << std::setw(5);
    write_formatted(out, LogLevel::Info, at(2020, 2, 1, 9, 3, 5), "m");
    // With no adjustment set, a stream pads on the left, so the zeros come before the bracket here
    // and not after it as under std::left.
    EXPECT_EQ("0000[I] [01.02.2020 / 09:03:05] m\n", out.str());
    EXPECT_EQ(' ', out.fill());
}

// A buffer that refuses every byte, so the stream fails.
class FailingBuffer : public std::streambuf {
protected:
    // Both ways of taking bytes report failure: end of file for a single character, and a count of
    // 0 for a block. A std::ostream answers either by setting badbit, which throws when the
    // exception mask holds it.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(HostStream, AStreamThatThrowsOnFailureNeverReachesTheCaller) {
    FakeService service(ScriptedReply::bytes("still delivered"));
    FailingBuffer failing;
    std::streambuf* saved = std::cout.rdbuf(&failing);
    std::cout.exceptions(std::ios_base::badbit | std::ios_base::failbit);
    ReplyBuffer buffer;

    // Starts as a failure, so a call that threw before returning could not pass for ORVIX_OK.
    std::int32_t result = ORVIX_FAILED;
    EXPECT_NO_THROW(result = initialize(service.port(), buffer.data(), &buffer.size));
    EXPECT_NO_THROW(logger.error("dropped"));

    // The mask is reset first so that the steps after it can't throw. The old buffer must be back
    // before the test ends, because failing is a local that std::cout would otherwise still point
    // to.
    std::cout.exceptions(std::ios_base::goodbit);
    std::cout.clear();
    std::cout.rdbuf(saved);
    EXPECT_EQ(ORVIX_OK, result);
    EXPECT_EQ("still delivered", buffer.reply());
}

TEST(HostStream, ACallLogsInTheHostsBaseAndGivesTheSettingsBack) {
    std::cout << std::hex << std::left << std::setfill('*') << std::setw(5);
    std::string log;
    {
        CoutCapture capture;
        ReplyBuffer buffer;
        // Port 0 is refused after two lines, one info and one error. The id 255 would read ff if
        // the message followed the stream's base.
        EXPECT_EQ(ORVIX_REFUSED, initialize_id(255, 0, buffer.data(), &buffer.size));
        log = capture.text();
    }
    const std::ios_base::fmtflags flags = std::cout.flags();
    const char fill = std::cout.fill();
    // The process's stream is put back to its defaults before the first ASSERT, which could leave
    // the test early and hand hexadecimal output to later tests. What the call left was copied
    // just above for the checks.
    std::cout.flags(std::ios_base::dec | std::ios_base::skipws);
    std::cout.fill(' ');

    const std::vector<std::string> lines = split_lines(log);
    ASSERT_EQ(2u, lines.size()) << log;
    // The pending width went to the first line's bracket only; the messages
    // are printf-formatted and stay decimal.
    EXPECT_EQ("[0000I] [", lines[0].substr(0, 9));
    // The time in the middle of a line isn't known in advance, so just its start and end are
    // compared. The 36 here and the 27 below are the lengths of the expected endings.
    EXPECT_EQ("Initializing OrvixLib #255 on port 0",
              lines[0].substr(lines[0].size() - 36));
    EXPECT_EQ("[E] [", lines[1].substr(0, 5));
    EXPECT_EQ("] Argument error: port == 0", lines[1].substr(lines[1].size() - 27));
    EXPECT_EQ(std::ios_base::hex | std::ios_base::left,
              flags & (std::ios_base::basefield | std::ios_base::adjustfield));
    EXPECT_EQ('*', fill);
}

// Standard output's descriptor closed for the life of the object.
class ClosedStandardOutput {
public:
    // The duplicate keeps the original output open while number 1 is closed, and the destructor
    // copies it back onto 1.
    ClosedStandardOutput() : saved_(::dup(1)) { ::close(1); }
    ~ClosedStandardOutput() {
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    // A copy would hold the same saved descriptor and close it a second time.
    ClosedStandardOutput(const ClosedStandardOutput&) = delete;
    ClosedStandardOutput& operator=(const ClosedStandardOutput&) = delete;

private:
    int saved_;
};

TEST(HostStream, AThrowingStreamOnAClosedStandardOutputChangesNoResult) {
    FakeService service(ScriptedReply::bytes("delivered anyway"));
    ReplyBuffer buffer;
    std::int32_t result = ORVIX_FAILED;
    {
        // Unlike the test with a failing buffer, std::cout keeps its own buffer here, so the
        // failure comes from the descriptor itself.
        ClosedStandardOutput closed;
        std::cout.exceptions(std::ios_base::badbit | std::ios_base::failbit);
        EXPECT_NO_THROW(result = initialize(service.port(), buffer.data(), &buffer.size));
        std::cout.exceptions(std::ios_base::goodbit);
    }
    // The bad state outlasts the reset of the mask, so it can still be checked here before clear()
    // wipes it.
    EXPECT_TRUE(std::cout.bad()) << "the stream never failed, so nothing was proven";
    std::cout.clear();
    EXPECT_EQ(ORVIX_OK, result);
    EXPECT_EQ("delivered anyway", buffer.reply());
}

TEST(HostStream, AFailedStandardOutputLeavesTheStreamAsItsOwnWriteWould) {
    // The line goes to stdout's descriptor without std::ostream's layer; on
    // a failure the stream must still end as std::cout's own write and flush
    // leave it.
    std::ios_base::iostate by_the_stream;
    {
        ClosedStandardOutput closed;
        std::cout.write("control\n", 8);
        // The bytes may wait in stdout's buffer after write(), so the flush is what makes the
        // failure certain to show.
        std::cout.flush();
        by_the_stream = std::cout.rdstate();
    }
    std::cout.clear();
    // If the control had not failed, two good states would match and the comparison below would
    // prove nothing.
    ASSERT_NE(std::ios_base::goodbit, by_the_stream) << "the control never failed";
    std::ios_base::iostate by_the_log;
    {
        ClosedStandardOutput closed;
        logger.debug("a line to nowhere");
        by_the_log = std::cout.rdstate();
    }
    std::cout.clear();
    // The C stream keeps an error flag of its own, which std::cout.clear() doesn't reset.
    std::clearerr(stdout);
    EXPECT_EQ(by_the_stream, by_the_log);
}

// --- The front ends ---------------------------------------------------------

TEST(FrontEnds, FormatOnlyTheFormatText) {
    CoutCapture capture;
    // The argument itself holds conversions. Formatting the finished text a second time would read
    // arguments that were never passed.
    logger.debug("Response: %s", "100%s%i");
    // 65616 lies above the 16-bit range and would print as 80 if it were cut to a port's width.
    logger.info("Initializing OrvixLib #%i on port %i", -5, 65616);
    logger.error("Argument error: port == 0");
    const std::vector<std::string> expected{"D Response: 100%s%i",
                                            "I Initializing OrvixLib #-5 on port 65616",
                                            "E Argument error: port == 0"};
    // The summary keeps a line's level letter and message without the time, so the comparison
    // doesn't depend on the clock.
    EXPECT_EQ(expected, summarize(capture.text()));
}

TEST(FrontEnds, AnOverLongMessageIsCutToTheBound) {
    // The length has to stay above log_message_limit, or the test would pass without any cut being
    // made.
    const std::string long_text(5000, 'a');
    CoutCapture capture;
    logger.debug("%s", long_text.c_str());
    const auto lines = split_lines(capture.text());
    ASSERT_EQ(1u, lines.size());
    const auto line = parse_line(lines[0]);
    // Both ASSERTs guard what follows: lines[0] needs a line to exist, and reading through an
    // empty optional is undefined.
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(long_text.substr(0, log_message_limit), line->message);
}

}  // namespace
}  // namespace orvix::testing
