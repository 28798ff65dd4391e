#include "orvix-service/service_options.h"

#include <string_view>

#include "common/arguments.h"

namespace orvix::tools {

const char service_synopsis[] =
    "usage: orvix-service [--port N] [--close | [--reply TEXT] [--split MS]] [--delay MS]\n"
    "                     [--idle-timeout S] [--max-connections N] [--grace S]\n"
    "                     [--log-whole-texts] [--script FILE] [--record FILE] [--forward PORT]\n"
    "                     [--control]\n";

const char service_usage[] =
    "usage: orvix-service [--port N] [--close | [--reply TEXT] [--split MS]] [--delay MS]\n"
    "                     [--idle-timeout S] [--max-connections N] [--grace S]\n"
    "                     [--log-whole-texts] [--script FILE] [--record FILE] [--forward PORT]\n"
    "                     [--control]\n"
    "       orvix-service --version\n"
    "\n"
    "A reference OrvixService for development: listens on 127.0.0.1 and prints the\n"
    "port it bound as its first line. It answers \"ID|!orvix_init\" with \"OK ID\" and\n"
    "\"ID|DATA\" with DATA; a request without \"|\" gets \"ERR no client id\".\n"
    "\n"
    "  --port N      port to listen on, 0 (the default) picks a free one\n"
    "  --reply TEXT  answer every request with TEXT\n"
    "  --delay MS    wait MS milliseconds before answering\n"
    "  --close       close each connection without answering\n"
    "  --split MS    answer in two parts with a pause of MS milliseconds\n"
    "  --idle-timeout S     close a connection that sent nothing in S seconds\n"
    "                       (default 5; 0: never)\n"
    "  --max-connections N  serve at most N connections at once (default 256, fewer\n"
    "                       if the descriptor limit allows fewer); see below\n"
    "  --grace S     at a stop, let requests in flight finish for S seconds\n"
    "                (default 10)\n"
    "  --log-whole-texts    log each request and reply whole, not by its first\n"
    "                       64 and last 16 bytes\n"
    "  --script FILE  answer by the rules of a JSON script, or replay a record;\n"
    "                 what no rule matches gets the answer the options above give\n"
    "  --record FILE  write one JSON line per connection as it ends: the request,\n"
    "                 the reply, the rule that answered and how it ended\n"
    "  --forward PORT pass each request no rule answers to the service on\n"
    "                 127.0.0.1:PORT and its answer back (with --record, a\n"
    "                 recording proxy)\n"
    "  --control     take commands as JSON lines on standard input and answer each\n"
    "                on standard output after the port: rules set for every\n"
    "                client or one client id while it runs, and waits for\n"
    "                exchanges; it stops when standard input closes, so that it\n"
    "                ends with the process that started it (docs/testing.md)\n"
    "  --version     tell the version it was built with\n"
    "  -h, --help    show this text\n"
    "\n"
    "A request is what the first read of a connection brings; one over 64 KiB is\n"
    "cut off. A connection closed before it was answered (cut off, idle, made room\n"
    "for, or at a stop) is reset, so that its client sees a failure, not an empty\n"
    "reply; --close alone closes in order. At the connection cap, further\n"
    "connections wait to be accepted; one that waits is let in by closing the\n"
    "answered connection that has lingered longest, else the one that has sent\n"
    "nothing for longest once it has been silent for 100 ms, else when one ends.\n"
    "On SIGINT, SIGTERM or SIGHUP (Ctrl+C, Ctrl+Break or closing the console on\n"
    "Windows) it stops listening, resets the connections that sent nothing and lets\n"
    "the requests in flight finish within the grace period; a second stop request\n"
    "ends them at once. A stop signal that the service was started with ignored\n"
    "(nohup, a background job) stays ignored. SIGPIPE is ignored; other signals\n"
    "keep their defaults.\n"
    "\n"
    "Exit status: 0 after a stop, 1 when it cannot listen, 2 for a bad command line.\n";

namespace {

// One hour, the same bound as longest_wait_s: 3,600,000 ms is 3,600 s.
constexpr std::int64_t longest_pause_ms = 3'600'000;
constexpr std::int64_t longest_wait_s = 3'600;
// Bounds only what may be asked for; Server lowers the count further to what the descriptor limit
// allows.
constexpr std::int64_t most_connections = 1'000'000;

// Zero is a valid pause, so the result must be tested for presence, not for a non-zero value.
std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text) {
    const auto value = parse_integer(text, 0, longest_pause_ms);
    if (!value) return std::nullopt;
    return std::chrono::milliseconds(*value);
}

}  // namespace

ParsedServiceOptions parse_service_options(int argc, const char* const* argv) {
    ParsedServiceOptions parsed;
    ServiceOptions& options = parsed.options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        const bool takes_value = flag == "--port" || flag == "--reply" || flag == "--delay" ||
                                 flag == "--split" || flag == "--idle-timeout" ||
                                 flag == "--max-connections" || flag == "--grace" ||
                                 flag == "--script" || flag == "--record" || flag == "--forward";
        if (takes_value && i + 1 >= argc) {
            parsed.error = std::string(flag) + " needs a value";
            return parsed;
        }
        const std::string_view value = takes_value ? argv[++i] : "";
        if (flag == "--help" || flag == "-h") {
            parsed.help = true;
        } else if (flag == "--version") {
            parsed.version = true;
        } else if (flag == "--port") {
            const auto port = parse_integer(value, 0, 65535);
            if (!port) {
                parsed.error = "bad port: " + std::string(value);
                return parsed;
            }
            options.port = static_cast<std::uint16_t>(*port);
        } else if (flag == "--reply") {
            options.fixed_reply = std::string(value);
        } else if (flag == "--delay" || flag == "--split") {
            const auto pause = parse_milliseconds(value);
            if (!pause) {
                parsed.error = "bad milliseconds for " + std::string(flag) + ": " +
                               std::string(value);
                return parsed;
            }
            if (flag == "--delay") {
                options.delay = *pause;
            } else {
                options.split_pause = *pause;
            }
        } else if (flag == "--idle-timeout" || flag == "--grace") {
            const auto seconds = parse_integer(value, 0, longest_wait_s);
            if (!seconds) {
                parsed.error = "bad seconds for " + std::string(flag) + ": " + std::string(value);
                return parsed;
            }
            (flag == "--grace" ? options.grace : options.idle_timeout) =
                std::chrono::seconds(*seconds);
        } else if (flag == "--max-connections") {
            const auto count = parse_integer(value, 1, most_connections);
            if (!count) {
                parsed.error = "bad connection count: " + std::string(value);
                return parsed;
            }
            options.max_connections = static_cast<std::size_t>(*count);
        } else if (flag == "--close") {
            options.close_without_reply = true;
        } else if (flag == "--log-whole-texts") {
            options.log_whole_texts = true;
        } else if (flag == "--control") {
            options.control = true;
        } else if (flag == "--script") {
            options.script_path = std::string(value);
        } else if (flag == "--record") {
            options.record_path = std::string(value);
        } else if (flag == "--forward") {
            const auto port = parse_integer(value, 1, 65535);
            if (!port) {
                parsed.error = "bad port for --forward: " + std::string(value);
                return parsed;
            }
            options.forward_port = static_cast<std::uint16_t>(*port);
        } else {
            parsed.error = "unknown option: " + std::string(flag);
            return parsed;
        }
    }
    if (options.close_without_reply && (options.split_pause || options.fixed_reply)) {
        parsed.error = "--close sends no reply: it cannot go with --reply or --split";
    }
    if (options.forward_port && (options.close_without_reply || options.split_pause ||
                                 options.fixed_reply)) {
        parsed.error = "--forward answers with the real service's reply: it cannot go with "
                       "--reply, --split or --close";
    }
    return parsed;
}

}  // namespace orvix::tools
