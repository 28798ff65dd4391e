// What a call through OrvixLib costs beyond the raw-socket floor, side by
// side in one run: the library's request, the floor (the same connect, send,
// receive and close without a log), the floor with one write(2) per logged
// stage, one log line on its own, and throughput at 1 to 8 threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

#include "echo_service.h"
#include "logger.h"
#include "orvixlib.h"
#include "raw_floor.h"
#include "standard_output.h"

namespace orvix::bench {
namespace {

constexpr int reply_limit = 256;
const std::string data = "ping";
const std::string wire_text = "0|" + data;

EchoService* service = nullptr;
StandardOutput* output = nullptr;

void library_request(benchmark::State& state) {
    char reply[reply_limit + 1];
    for (auto _ : state) {
        std::int32_t size = reply_limit;
        if (request(data.c_str(), 0, reply, &size) != 0) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}

void floor_exchange(benchmark::State& state, bool write_lines) {
    char reply[reply_limit + 1];
    for (auto _ : state) {
        if (raw_exchange(service->port(), wire_text, reply, reply_limit, write_lines) < 0) {
            state.SkipWithError("exchange failed");
        }
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}

// One write(2) of a line-sized buffer: what a flushed line costs at least.
void line_write(benchmark::State& state) {
    const std::string line(line_length - 1, 'x');
    const std::string whole = line + "\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(1, whole.data(), whole.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

void log_line(benchmark::State& state) {
    for (auto _ : state) logger.debug("Sending request");
    state.SetItemsProcessed(state.iterations());
}

// The library, the floor and the floor with line writes in alternation, each
// call timed on its own, so all three see the same moments of a noisy
// machine. The counters give each one's mean time in microseconds and the
// ratios to the floor.
void paired(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    char reply[reply_limit + 1];
    Clock::duration library_time{};
    Clock::duration floor_time{};
    Clock::duration writes_time{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        std::int32_t size = reply_limit;
        if (request(data.c_str(), 0, reply, &size) != 0) state.SkipWithError("request failed");
        const Clock::time_point library_done = Clock::now();
        if (raw_exchange(service->port(), wire_text, reply, reply_limit, false) < 0) {
            state.SkipWithError("exchange failed");
        }
        const Clock::time_point floor_done = Clock::now();
        if (raw_exchange(service->port(), wire_text, reply, reply_limit, true) < 0) {
            state.SkipWithError("exchange failed");
        }
        const Clock::time_point writes_done = Clock::now();
        library_time += library_done - start;
        floor_time += floor_done - library_done;
        writes_time += writes_done - floor_done;
    }
    const auto micros = [&](Clock::duration total) {
        return std::chrono::duration<double, std::micro>(total).count() /
               static_cast<double>(state.iterations());
    };
    state.counters["library_us"] = micros(library_time);
    state.counters["floor_us"] = micros(floor_time);
    state.counters["writes_us"] = micros(writes_time);
    state.counters["ratio"] = micros(library_time) / micros(floor_time);
    state.counters["writes_ratio"] = micros(writes_time) / micros(floor_time);
}

// Runs `body` with standard output at `sink` for a single-threaded benchmark.
template <typename Body>
void with_sink(Sink sink, Body body) {
    output->point_at(sink);
    body();
    output->point_at(Sink::DevNull);
}

void register_all() {
    for (Sink sink : {Sink::DevNull, Sink::File}) {
        const std::string where = std::string("/stdout:") + sink_name(sink);
        benchmark::RegisterBenchmark(("library" + where).c_str(), [sink](benchmark::State& s) {
            with_sink(sink, [&] { library_request(s); });
        })->UseRealTime();
        benchmark::RegisterBenchmark(("floor_with_line_writes" + where).c_str(),
                                     [sink](benchmark::State& s) {
                                         with_sink(sink, [&] { floor_exchange(s, true); });
                                     })->UseRealTime();
        benchmark::RegisterBenchmark(("log_line" + where).c_str(), [sink](benchmark::State& s) {
            with_sink(sink, [&] { log_line(s); });
        })->UseRealTime();
        benchmark::RegisterBenchmark(("line_write" + where).c_str(), [sink](benchmark::State& s) {
            with_sink(sink, [&] { line_write(s); });
        })->UseRealTime();
        benchmark::RegisterBenchmark(("paired" + where).c_str(), [sink](benchmark::State& s) {
            with_sink(sink, [&] { paired(s); });
        })->UseRealTime();
    }
    benchmark::RegisterBenchmark("floor", [](benchmark::State& s) { floor_exchange(s, false); })
        ->UseRealTime();
    // Throughput: standard output at /dev/null throughout.
    benchmark::RegisterBenchmark("throughput/library", library_request)
        ->ThreadRange(1, 8)
        ->UseRealTime();
    benchmark::RegisterBenchmark("throughput/floor",
                                 [](benchmark::State& s) { floor_exchange(s, false); })
        ->ThreadRange(1, 8)
        ->UseRealTime();
}

// The console report, followed by the ratios the targets are stated in.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colour only for a terminal, so a saved report holds no escape codes.
    explicit RatioReporter(bool colour)
        : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}

    // A benchmark that skipped with an error fails the run.
    bool had_errors() const { return had_errors_; }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) had_errors_ = had_errors_ || run.error_occurred;
        // One figure per benchmark: its median when repeated, else its run.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.run_name.str();
            if (!median && medians_.count(name) != 0) continue;
            if (median) medians_.insert(name);
            time_[name] = run.GetAdjustedRealTime();
            for (const char* counter : {"ratio", "writes_ratio"}) {
                const auto found = run.counters.find(counter);
                if (found != run.counters.end()) paired_[name + " " + counter] = found->second;
            }
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) rate_[name] = rate->second;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\nratios to the floor from alternating calls (the steadiest figures)\n";
        paired_ratio(out, "library, stdout at /dev/null", "paired/stdout:dev_null/real_time ratio",
                     "<= 1.05");
        paired_ratio(out, "line writes alone, /dev/null",
                     "paired/stdout:dev_null/real_time writes_ratio", "");
        paired_ratio(out, "library, stdout to a file", "paired/stdout:file/real_time ratio",
                     "<= 1.15");
        paired_ratio(out, "line writes alone, file", "paired/stdout:file/real_time writes_ratio", "");
        out << "ratios from separate runs\n";
        ratio(out, "time, stdout at /dev/null", time_, "library/stdout:dev_null/real_time",
              "floor/real_time", "<= 1.05");
        ratio(out, "time, stdout to a file", time_, "library/stdout:file/real_time",
              "floor/real_time", "<= 1.15");
        for (int threads : {1, 2, 4, 8}) {
            const std::string suffix = "/real_time/threads:" + std::to_string(threads);
            ratio(out, "throughput, " + std::to_string(threads) + " thread(s)", rate_,
                  "throughput/library" + suffix, "throughput/floor" + suffix,
                  threads == 4 ? ">= 0.90" : "");
        }
    }

private:
    void paired_ratio(std::ostream& out, const std::string& label, const std::string& key,
                      const std::string& target) const {
        const auto found = paired_.find(key);
        if (found == paired_.end()) return;
        print(out, label, found->second, target);
    }

    // `target` is "<= X" or ">= X", or empty for a figure without one.
    static void print(std::ostream& out, const std::string& label, double value,
                      const std::string& target) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-30s %6.3f", label.c_str(), value);
        out << line;
        if (!target.empty()) {
            const double bound = std::strtod(target.c_str() + 3, nullptr);
            const bool met = target[0] == '<' ? value <= bound : value >= bound;
            out << "  target " << target << (met ? "  met" : "  not met");
        }
        out << '\n';
    }

    static void ratio(std::ostream& out, const std::string& label,
                      const std::map<std::string, double>& values, const std::string& top,
                      const std::string& bottom, const std::string& target) {
        const auto a = values.find(top);
        const auto b = values.find(bottom);
        if (a == values.end() || b == values.end() || b->second == 0) return;
        print(out, label, a->second / b->second, target);
    }

    std::map<std::string, double> time_;
    std::map<std::string, double> rate_;
    std::set<std::string> medians_;
    std::map<std::string, double> paired_;
    bool had_errors_ = false;
};

}  // namespace
}  // namespace orvix::bench

int main(int argc, char** argv) {
    using namespace orvix::bench;
    StandardOutput redirected;
    output = &redirected;
    EchoService echo(8);
    service = &echo;
    char reply[reply_limit + 1];
    std::int32_t size = reply_limit;
    if (initialize(echo.port(), reply, &size) != 0) return 1;

    std::ofstream report(redirected.original_path());
    benchmark::Initialize(&argc, argv);
    register_all();
    RatioReporter reporter(redirected.original_is_terminal());
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.had_errors() ? 1 : 0;
}
