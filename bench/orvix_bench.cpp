// The benchmark: OrvixLib's request() against the least a conforming call
// can cost, in fresh processes, with every variant called in alternation.
//
// Without --child the program is the driver: it runs itself --processes
// times as a child, each a fresh process that loads the library and the
// floors by dlopen, and prints the medians over the children with their
// spread, and each ratio with its target. A child measures through Google
// Benchmark and writes its figures to the file named by --results.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "echo_service.h"
#include "loaded_calls.h"
#include "measurements.h"
#include "pinning.h"
#include "standard_output.h"

namespace orvix::bench {
namespace {

// The defaults are the full run. The driver hands calls, rounds, round_ms and unsynced on to each
// child as flags, so both sides work with the same values; processes matters to the driver alone
// and results to the child alone.
struct Options {
    bool child = false;
    std::string results;  // the child's figures go here
    int processes = 5;
    int calls = 20000;    // alternating rounds per standard output
    int rounds = 10;      // throughput rounds per thread count
    int round_ms = 200;   // how long each variant runs in a round
    bool unsynced = false;  // std::cout unsynchronised with stdio, as many C++ hosts set it
};

// Both this list and sinks are walked twice, by run_child to name the benchmarks and by report to
// look their figures up again, so an entry added here is measured and printed without further
// change.
constexpr int thread_counts[] = {1, 4, 8};
constexpr Sink sinks[] = {Sink::DevNull, Sink::File, Sink::Pipe};

// Takes our own options out of argv and leaves Google Benchmark's.
Options take_options(int& argc, char** argv) {
    Options options;
    // Slot 0, the program's name, stays. Words not recognised below are moved down in place: with
    // "prog --calls=5 --benchmark_x" the last word lands in argv[1] and argc becomes 2. kept never
    // passes i, so no unread word is overwritten.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Gives the text after "name=", or null when the word is something else: "--calls=50"
        // yields "50", while "--calls" alone yields null and is left for Google Benchmark. The
        // pointer leads into word, so it is good for this pass of the loop and no longer.
        const auto value = [&word](const char* name) -> const char* {
            const std::string prefix = std::string(name) + "=";
            return word.rfind(prefix, 0) == 0 ? word.c_str() + prefix.size() : nullptr;
        };
        if (word == "--child") {
            options.child = true;
        } else if (word == "--unsynced") {
            options.unsynced = true;
        } else if (word == "--smoke") {
            // Options apply in the order given: "--smoke --calls=500" makes 500 calls,
            // "--calls=500 --smoke" makes 200.
            options.processes = 1;
            options.calls = 200;
            options.rounds = 1;
            options.round_ms = 20;
        } else if (const char* v = value("--results")) {
            options.results = v;
        } else if (const char* v = value("--processes")) {
            // atoi returns 0 for text that is no number, and the lower bound of 1 lifts that, so
            // there is at least one process and one value to take a median of.
            options.processes = std::max(1, std::atoi(v));
        } else if (const char* v = value("--calls")) {
            options.calls = std::max(1, std::atoi(v));
        } else if (const char* v = value("--rounds")) {
            options.rounds = std::max(1, std::atoi(v));
        } else if (const char* v = value("--round-ms")) {
            options.round_ms = std::max(1, std::atoi(v));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options;
}

// Takes a copy, so sorting leaves the caller's order alone; ratios() relies on that order. The
// input must not be empty. With an even count the middle two are averaged: {10, 1, 3, 2} gives
// 2.5.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// --- The child ---------------------------------------------------------------

// Writes "benchmark counter value" lines; a run with an error fails the child.
class ResultsReporter : public benchmark::BenchmarkReporter {
public:
    // Keeps a reference, so the stream must outlive the reporter.
    explicit ResultsReporter(std::ostream& out) : out_(out) {}
    // Returning false here would make Google Benchmark run nothing.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::cerr << run.benchmark_name() << ": " << run.error_message << '\n';
                // The remaining runs are still reported, so one pass shows every failure;
                // run_child turns the flag into exit status 1.
                failed_ = true;
                continue;
            }
            // function_name is the name as registered, without the "/iterations:1" that
            // benchmark_name() appends, and report looks figures up by that bare name. The driver
            // splits these lines at blanks, so neither name may contain one.
            for (const auto& [name, counter] : run.counters)
                out_ << run.run_name.function_name << ' ' << name << ' ' << counter.value << '\n';
        }
    }
    bool failed() const { return failed_; }

private:
    std::ostream& out_;
    bool failed_ = false;
};

int run_child(const Options& options, int argc, char** argv) {
    // Before anything is written, as a host sets it.
    if (options.unsynced) std::ios::sync_with_stdio(false);
    // This object, the echo service and the variants are captured by reference in the benchmarks
    // below. That holds because the benchmarks run before this function returns.
    StandardOutput redirected;
    // On Linux a new thread inherits its creator's affinity, so threads started after this begin
    // on host_cpu until they are pinned elsewhere.
    pin_current_thread(host_cpu);
    EchoService echo(8, echo_cpu());
    // The echo service has to exist first, since its port is what the library and the floors are
    // pointed at.
    const std::vector<Variant> variants = load_variants(echo.port());

    for (const Sink sink : sinks) {
        const std::string name = std::string("alternation/stdout:") + sink_name(sink);
        // sink is captured by value because the loop variable is gone by the time the benchmark
        // runs.
        benchmark::RegisterBenchmark(name.c_str(), [&, sink](benchmark::State& state) {
            redirected.point_at(sink);
            try {
                // Iterations(1) below makes this body run once. The repetition and the timing that
                // count happen inside alternating_medians, and the results leave as counters.
                for (auto _ : state) {
                    const std::vector<double> medians =
                        alternating_medians(variants, options.calls);
                    for (std::size_t v = 0; v < variants.size(); ++v)
                        state.counters[variants[v].name + "_ns"] = medians[v];
                }
            } catch (const std::exception& failure) {
                // Marks the run as failed instead of letting the exception pass through Google
                // Benchmark. The reporter then fails the child, and the driver stops.
                state.SkipWithError(failure.what());
            }
            // Reached after a failure too, since the exception is caught above, so the throughput
            // runs that follow find standard output at /dev/null, as the report says.
            redirected.point_at(Sink::DevNull);
        })->Iterations(1);
    }
    for (const int threads : thread_counts) {
        const std::string name = "throughput/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), [&, threads](benchmark::State& state) {
            try {
                for (auto _ : state) {
                    const auto rates = throughput_rounds(
                        variants, threads, options.rounds,
                        std::chrono::milliseconds(options.round_ms));
                    // The ratio is taken per round, where both saw the same moments.
                    std::vector<double> ratios;
                    // load_variants puts the library at 0 and the conforming floor at 1. The
                    // median of these ratios can differ from the ratio of the medians: library
                    // 100, 50, 90 against floor 100, 40, 100 gives 1, 1.25, 0.9 and so 1.0,
                    // whereas the medians give 90 / 100 = 0.9.
                    for (const auto& rate : rates) ratios.push_back(rate[0] / rate[1]);
                    state.counters["ratio"] = median_of(ratios);
                    for (std::size_t v = 0; v < variants.size(); ++v) {
                        std::vector<double> per_round;
                        for (const auto& rate : rates) per_round.push_back(rate[v]);
                        // The rates go into the results file as well, but report prints just the
                        // ratio.
                        state.counters[variants[v].name + "_per_s"] = median_of(per_round);
                    }
                }
            } catch (const std::exception& failure) {
                state.SkipWithError(failure.what());
            }
        })->Iterations(1)->UseRealTime();
    }

    std::ofstream results(options.results);
    // argv holds what take_options left over, such as a benchmark filter.
    benchmark::Initialize(&argc, argv);
    ResultsReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A results file that could not be opened or written also fails the child, so the driver does
    // not take missing figures for a good run.
    return reporter.failed() || !results ? 1 : 0;
}

// --- The driver --------------------------------------------------------------

using Figures = std::map<std::string, std::vector<double>>;  // one value per process

// Runs the children one after another, so they do not compete for the CPUs, and appends each one's
// values to figures. Index i in a vector therefore belongs to the i-th process. Stops with false
// at the first child that fails.
bool run_children(const Options& options, int argc, char** argv, Figures& figures) {
    for (int p = 0; p < options.processes; ++p) {
        // The driver's process id keeps two drivers running at once out of each other's files.
        const std::string path =
            "/tmp/orvix-bench-" + std::to_string(::getpid()) + "-" + std::to_string(p) + ".txt";
        // /proc/self/exe names the running binary itself, whatever the working directory or
        // argv[0].
        std::vector<std::string> words{"/proc/self/exe", "--child", "--results=" + path,
                                       "--calls=" + std::to_string(options.calls),
                                       "--rounds=" + std::to_string(options.rounds),
                                       "--round-ms=" + std::to_string(options.round_ms)};
        if (options.unsynced) words.emplace_back("--unsynced");
        for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
        std::vector<char*> child_argv;
        // These pointers lead into the strings in words, so words must be complete by now: growing
        // the vector could move the strings and leave the pointers dangling.
        for (std::string& word : words) child_argv.push_back(word.data());
        child_argv.push_back(nullptr);

        // std::endl flushes, so the line is visible during the long wait for the child.
        std::cout << "process " << p + 1 << " of " << options.processes << "..." << std::endl;
        const pid_t child = ::fork();
        if (child == 0) {
            ::execv(child_argv[0], child_argv.data());
            // Reached only when execv failed. _Exit skips the exit handlers and stream flushing
            // this copy inherited from the driver, and the non-zero status tells the driver of the
            // failure.
            std::_Exit(127);
        }
        int status = 0;
        // The test for a failed fork comes first because waitpid(-1) would wait for any child. A
        // child ended by a signal counts as failed as well.
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::cerr << "orvix_bench: a measuring process failed\n";
            return false;
        }
        std::ifstream results(path);
        std::string benchmark_name, counter;
        double value;
        // Rebuilds the key "benchmark counter" that report searches for, such as
        // "throughput/threads:4 ratio". A benchmark that was filtered out writes no line and
        // simply has no key.
        while (results >> benchmark_name >> counter >> value)
            figures[benchmark_name + " " + counter].push_back(value);
        ::unlink(path.c_str());
    }
    return true;
}

// Applies format, which must take one double, to the median, the lowest and the highest: {1.0,
// 1.2, 1.1} with "%.2f" reads "1.10  (1.00 to 1.20)", the median padded to nine columns. values
// must not be empty, as both ends are dereferenced.
std::string with_spread(const std::vector<double>& values, const char* format) {
    char text[128];
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char median_text[32], low_text[32], high_text[32];
    std::snprintf(median_text, sizeof median_text, format, median_of(values));
    std::snprintf(low_text, sizeof low_text, format, *low);
    std::snprintf(high_text, sizeof high_text, format, *high);
    std::snprintf(text, sizeof text, "%9s  (%s to %s)", median_text, low_text, high_text);
    return text;
}

// Per process: top / bottom.
std::vector<double> ratios(const Figures& figures, const std::string& top,
                           const std::string& bottom) {
    // Values are paired by index, that is by process: {10, 12} over {10, 10} gives {1.0, 1.2}. A
    // missing figure gives an empty result, for which print_ratio prints nothing.
    const auto a = figures.find(top);
    const auto b = figures.find(bottom);
    std::vector<double> out;
    if (a == figures.end() || b == figures.end()) return out;
    for (std::size_t i = 0; i < a->second.size() && i < b->second.size(); ++i)
        out.push_back(a->second[i] / b->second[i]);
    return out;
}

void print_ratio(const std::string& label, const std::vector<double>& values,
                 const char* target = nullptr) {
    if (values.empty()) return;
    std::printf("  %-44s %s", label.c_str(), with_spread(values, "%.3f").c_str());
    if (target != nullptr) {
        // A target is a two-character comparison, a blank and the bound, so the number starts at
        // offset 3: "<= 1.02" gives 1.02. The unrounded median is compared, so 1.0203 prints as
        // 1.020 and is still not met.
        const double bound = std::strtod(target + 3, nullptr);
        const double value = median_of(values);
        const bool met = target[0] == '<' ? value <= bound : value >= bound;
        std::printf("  target %s  %s", target, met ? "met" : "not met");
    }
    std::printf("\n");
}

void report(const Options& options, const Figures& figures) {
    if (options.unsynced) std::printf("\nstd::cout unsynchronised with stdio in every variant\n");
    std::printf("\nmedians over %d fresh processes (lowest to highest process in brackets)\n",
                options.processes);
    std::printf("\none call on one pinned thread, %d calls of each variant in alternation\n",
                options.calls);
    for (const Sink sink : sinks) {
        // Must be spelled exactly as in run_child, and the variant names below as in
        // load_variants; a mismatch makes the line vanish without an error.
        const std::string bench = std::string("alternation/stdout:") + sink_name(sink);
        std::printf(" stdout %s\n", sink_description(sink));
        for (const char* variant : {"library", "floor_stream", "floor_writes", "floor_sockets"}) {
            const auto found = figures.find(bench + " " + std::string(variant) + "_ns");
            if (found == figures.end()) continue;
            std::printf("  %-44s %s µs\n", variant,
                        with_spread([&] {
                            std::vector<double> micros;
                            // Nanoseconds to microseconds, converted before formatting so that the
                            // spread is in the same unit as the median.
                            for (double ns : found->second) micros.push_back(ns / 1000);
                            return micros;
                        }(), "%.2f").c_str());
        }
        const auto of = [&](const char* variant) { return bench + " " + variant + "_ns"; };
        // Divided within each process before the median is taken, so this may differ slightly from
        // the quotient of the two medians printed above.
        print_ratio("library / conforming floor", ratios(figures, of("library"), of("floor_stream")),
                    "<= 1.02");
        print_ratio("library / floor with bare writes",
                    ratios(figures, of("library"), of("floor_writes")));
        print_ratio("library / bare sockets", ratios(figures, of("library"), of("floor_sockets")));
        print_ratio("conforming floor / bare sockets",
                    ratios(figures, of("floor_stream"), of("floor_sockets")));
    }
    std::printf("\nthroughput, library / conforming floor, stdout at /dev/null, "
                "median of %d rounds per process\n",
                options.rounds);
    for (const int threads : thread_counts) {
        const auto found = figures.find("throughput/threads:" + std::to_string(threads) + " ratio");
        if (found == figures.end()) continue;
        // Here higher is better, so the bound is a lower one. The single-thread ratio is printed
        // without a target; 4 and 8 threads are judged.
        print_ratio(std::to_string(threads) + " thread(s)", found->second,
                    threads >= 4 ? ">= 0.95" : nullptr);
    }
}

}  // namespace
}  // namespace orvix::bench

int main(int argc, char** argv) {
    using namespace orvix::bench;
    // Shrinks argc and argv before either role uses them: the driver passes the remainder on to
    // its children, and a child gives it to Google Benchmark.
    const Options options = take_options(argc, argv);
    try {
        if (options.child) return run_child(options, argc, argv);
        Figures figures;
        // run_children has already printed the reason, and a report on part of the processes would
        // mislead.
        if (!run_children(options, argc, argv, figures)) return 1;
        report(options, figures);
    } catch (const std::exception& failure) {
        // In a child this catches failures during setup, such as load_variants throwing; the exit
        // status 1 then ends the driver's run too.
        std::cerr << "orvix_bench: " << failure.what() << '\n';
        return 1;
    }
    return 0;
}
