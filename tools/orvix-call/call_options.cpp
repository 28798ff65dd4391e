/*
 * Turns the argument words into a ParsedCallOptions in one pass from left to right, and holds the
 * two help texts. The pass stops at the first bad word and returns with error set, so options then
 * holds only what came before it. main() looks at help first, then at error, then at version, so a
 * --help read before a bad word still shows the help.
 */
#include "orvix-call/call_options.h"

#include <string_view>

#include "common/arguments.h"

namespace orvix::tools {

const char call_synopsis[] =
    "usage: orvix-call --port N [--id ID] [--size BYTES] [--library PATH] [--] [TEXT ...]\n";

// The first line repeats call_synopsis and the figures restate the default in CallOptions and the
// port check below, so a change to one has to be made in the others too.
const char call_usage[] =
    "usage: orvix-call --port N [--id ID] [--size BYTES] [--library PATH] [--] [TEXT ...]\n"
    "       orvix-call --version [--library PATH]\n"
    "\n"
    "Loads OrvixLib as a host would, initialises it for the OrvixService on\n"
    "127.0.0.1:N, then sends one request per TEXT. After the library's own log\n"
    "it prints each call's result and reply.\n"
    "\n"
    "  --port N        the service's port, 1 to 65535\n"
    "  --id ID         client id; uses initialize_id and request_id (default:\n"
    "                  initialize and request, id 0)\n"
    "  --size BYTES    the most reply bytes accepted per call (default 4096)\n"
    "  --library PATH  load this file instead of the library's module name\n"
    "  --version       tell the version it was built with and the library file\n"
    "                  it loads\n"
    "  -h, --help      show this text\n"
    "  --              what follows is TEXT, even where it starts with -\n"
    "\n"
    "Exit status: 0 when every call returned 0 and its output was written, 1 when\n"
    "a call did not return 0 or the output could not be written, 2 for a bad\n"
    "command line or a library or call that cannot be found.\n";

namespace {

// 16777216 bytes, which fits an int32, so the narrowing cast of an accepted --size loses nothing.
constexpr std::int64_t largest_reply_size = 16 * 1024 * 1024;

}  // namespace

ParsedCallOptions parse_call_options(int argc, const char* const* argv,
                                     const std::string& default_library) {
    ParsedCallOptions parsed;
    CallOptions& options = parsed.options;
    options.library = default_library;
    bool have_port = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // "-" alone is a text; any other word that starts with "-" is an option.
        if (options_done || word.size() < 2 || word[0] != '-') {
            options.texts.emplace_back(word);
            continue;
        }
        // Only the first -- is swallowed: in "-- -- -x" the second one and -x both become texts.
        if (word == "--") {
            options_done = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            parsed.help = true;
            continue;
        }
        if (word == "--version") {
            parsed.version = true;
            continue;
        }
        const bool takes_value =
            word == "--port" || word == "--id" || word == "--size" || word == "--library";
        if (!takes_value) {
            parsed.error = "unknown option: " + std::string(word) +
                           " (put -- before texts that start with -)";
            return parsed;
        }
        if (i + 1 >= argc) {
            parsed.error = std::string(word) + " needs a value";
            return parsed;
        }
        // The next word is taken whatever it looks like: "--library --version" loads a file named
        // --version and asks for no version. Advancing i here keeps the value from being read
        // again as an option or text. A repeated option overwrites the earlier value.
        const std::string_view value = argv[++i];
        if (word == "--library") {
            options.library = std::string(value);
        } else if (word == "--port") {
            const auto port = parse_integer(value, 1, 65535);
            if (!port) {
                parsed.error = "bad port: " + std::string(value) + " (1 to 65535)";
                return parsed;
            }
            options.port = static_cast<std::int32_t>(*port);
            have_port = true;
        } else if (word == "--id") {
            const auto id = parse_integer(value, INT32_MIN, INT32_MAX);
            if (!id) {
                parsed.error = "bad id: " + std::string(value) + " (a 32-bit integer)";
                return parsed;
            }
            options.id = static_cast<std::int32_t>(*id);
        } else {
            const auto size = parse_integer(value, 0, largest_reply_size);
            if (!size) {
                parsed.error = "bad size: " + std::string(value) + " (0 to " +
                               std::to_string(largest_reply_size) + ")";
                return parsed;
            }
            options.reply_size = static_cast<std::int32_t>(*size);
        }
    }
    // Checked after the whole pass because --port may stand anywhere. have_port is what tells a
    // missing port, while help and version need none. No TEXT at all is accepted, and run() then
    // only initialises.
    if (!parsed.help && !parsed.version && !have_port) parsed.error = "--port is required";
    return parsed;
}

}  // namespace orvix::tools
