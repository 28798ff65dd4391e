/*
 * Counts the CPUs in the calling thread's affinity mask, taking 1 when it cannot be read, and pins
 * a thread with a mask of one CPU.
 */
#include "pinning.h"

#include <pthread.h>
#include <sched.h>

namespace orvix::bench {

int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

bool pin_current_thread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0;
}

int echo_cpu() { return usable_cpus() - 1; }

}  // namespace orvix::bench
