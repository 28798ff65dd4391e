// The two measurements, both with the variants in alternation, so that every
// variant sees the same moments of a noisy machine.
#pragma once

#include <chrono>
#include <vector>

#include "loaded_calls.h"

namespace orvix::bench {

// `calls` rounds on the calling thread; each round calls every variant once,
// the order rotated by one from round to round, each call timed on its own.
// Returns each variant's median call time in nanoseconds, in the variants'
// order. Throws std::runtime_error when a call fails.
std::vector<double> alternating_medians(const std::vector<Variant>& variants, int calls);

// `rounds` rounds with `threads` host threads, the same threads throughout;
// each round runs every variant for `length`, the order rotated from round
// to round. Returns, per round, each variant's calls per second.
std::vector<std::vector<double>> throughput_rounds(const std::vector<Variant>& variants,
                                                   int threads, int rounds,
                                                   std::chrono::milliseconds length);

}  // namespace orvix::bench
