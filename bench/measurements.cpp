/*
 * Times the variants in two ways: single calls on the calling thread, reduced to medians, and
 * calls per second from a team of threads. Both interleave the variants, so slow drift of the
 * machine falls on all of them. The team's threads live through all rounds, and a generation
 * counter under a mutex releases them for each run. A call that reports failure ends the
 * measurement with an exception.
 */
#include "measurements.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "pinning.h"

namespace orvix::bench {
namespace {

constexpr char request_data[] = "ping";

using Clock = std::chrono::steady_clock;

void call_once(const Variant& variant) {
    char reply[64];
    // One byte is held back for the terminator a floor writes after the reply. The size is set
    // afresh for each call because the callee overwrites it.
    std::int32_t size = sizeof reply - 1;
    if (variant.call(request_data, 0, reply, &size) != 0)
        throw std::runtime_error(variant.name + ": a call failed");
}

double median(std::vector<double>& values) {
    // For an even count this is the upper of the two middle values: with 20000 samples, the one at
    // index 10000 in sorted order. The values must not be empty, and they are left reordered.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Host threads that run one variant at a time, all together, for a set time.
class ThreadTeam {
public:
    explicit ThreadTeam(int threads) {
        // The host's threads share the CPUs the echo service does not use.
        const int host_cpus = std::max(1, usable_cpus() - 1);
        for (int t = 0; t < threads; ++t)
            members_.emplace_back([this, t, host_cpus] {
                pin_current_thread(t % host_cpus);
                work();
            });
    }

    ~ThreadTeam() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quitting_ = true;
            // Members wait for a change of generation_, not for quitting_, so without this step
            // they would sleep on and the joins would hang.
            ++generation_;
        }
        started_.notify_all();
        for (std::thread& member : members_) member.join();
    }

    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    // Calls per second of all members together.
    double run(const Variant& variant, std::chrono::milliseconds length) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A plain pointer is enough, since run does not return until every member has finished
            // with the variant.
            variant_ = &variant;
            calls_ = 0;
            running_ = static_cast<int>(members_.size());
            stopping_ = false;
            failed_ = false;
            ++generation_;
        }
        const Clock::time_point start = Clock::now();
        started_.notify_all();
        std::this_thread::sleep_for(length);
        // Members poll this flag between calls without the mutex; a call already under way is
        // completed and counted.
        stopping_ = true;
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return running_ == 0; });
        // The clock is read after the last member reports, so the time spent on those final calls
        // is in the divisor as well as in the count.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (failed_) throw std::runtime_error(variant.name + ": a call failed");
        return static_cast<double>(calls_) / seconds;
    }

private:
    void work() {
        unsigned seen = 0;
        while (true) {
            const Variant* variant;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Comparing generations also covers a member that reaches the wait after
                // notify_all: it sees the new number and starts at once, where a bare wait would
                // miss the signal.
                started_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                if (quitting_) return;
                variant = variant_;
            }
            // Counted locally and added once at the end, so the members do not contend for the
            // mutex between calls.
            long calls = 0;
            bool failed = false;
            while (!stopping_ && !failed) {
                try {
                    call_once(*variant);
                    ++calls;
                } catch (const std::runtime_error&) {
                    failed = true;
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            calls_ += calls;
            failed_ = failed_ || failed;
            if (--running_ == 0) finished_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable started_;
    std::condition_variable finished_;
    unsigned generation_ = 0;
    bool quitting_ = false;
    const Variant* variant_ = nullptr;
    std::atomic<bool> stopping_{false};
    long calls_ = 0;
    int running_ = 0;
    bool failed_ = false;
    std::vector<std::thread> members_;
};

}  // namespace

std::vector<double> alternating_medians(const std::vector<Variant>& variants, int calls) {
    const std::size_t count = variants.size();
    std::vector<std::vector<double>> samples(count);
    // Reserved up front so that no sample vector reallocates between timed calls.
    for (auto& kept : samples) kept.reserve(static_cast<std::size_t>(calls));
    // A fresh order every round: a fixed rotation would give each variant
    // the same predecessor nearly always, and a call after one that left
    // the stream's code and buffers warm runs faster than one after a call
    // that wrote no line.
    std::vector<std::size_t> order(count);
    for (std::size_t v = 0; v < count; ++v) order[v] = v;
    // The fixed seed replays the same sequence of orders on each invocation, so every sink is
    // measured under the same one.
    std::mt19937 shuffler(12345);
    for (int round = 0; round < calls; ++round) {
        std::shuffle(order.begin(), order.end(), shuffler);
        for (const std::size_t v : order) {
            const Clock::time_point start = Clock::now();
            call_once(variants[v]);
            const Clock::time_point end = Clock::now();
            samples[v].push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    std::vector<double> medians;
    for (auto& kept : samples) medians.push_back(median(kept));
    return medians;
}

std::vector<std::vector<double>> throughput_rounds(const std::vector<Variant>& variants,
                                                   int threads, int rounds,
                                                   std::chrono::milliseconds length) {
    ThreadTeam team(threads);
    const std::size_t count = variants.size();
    std::vector<std::vector<double>> rates;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> rate(count);
        for (std::size_t k = 0; k < count; ++k) {
            // With four variants, round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0; rate is
            // indexed by variant, so the result keeps the variants' order.
            const std::size_t v = (static_cast<std::size_t>(round) + k) % count;
            rate[v] = team.run(variants[v], length);
        }
        rates.push_back(rate);
    }
    return rates;
}

}  // namespace orvix::bench
