// Keeps the benchmark's threads on chosen CPUs, so that the host's calls and
// the echo service do not take turns on one.
#pragma once

namespace orvix::bench {

// The number of CPUs this process may run on.
int usable_cpus();

// Pins the calling thread to `cpu`; false when the system refuses.
bool pin_current_thread(int cpu);

// The CPU the echo service runs on (the last one), and the CPU the host's
// one-thread runs use (the first). They are the same on a one-CPU machine.
int echo_cpu();
inline constexpr int host_cpu = 0;

}  // namespace orvix::bench
