// orvix-service's throughput against the benchmark's minimal echo service:
// 16 client threads make whole exchanges (connect, send "0|ping", receive
// the reply, close) against each in turn, in rounds. Both services get the
// same one CPU (the echo service's eight threads pinned to it, orvix-service
// started pinned to it), so the figure compares the work each does per
// connection, not how many cores it may spread over.
//
//   orvix_service_bench [--service=PATH] [--rounds=N] [--round-ms=N] [--smoke]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "echo_service.h"
#include "pinning.h"

namespace orvix::bench {
namespace {

constexpr int client_threads = 16;
constexpr double target_ratio = 0.8;

struct Options {
    std::string service = ORVIX_SERVICE_PATH;
    int rounds = 10;
    int round_ms = 500;
};

Options take_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--service=", 0) == 0) options.service = word.substr(10);
        else if (word.rfind("--rounds=", 0) == 0) options.rounds = std::max(1, std::atoi(word.c_str() + 9));
        else if (word.rfind("--round-ms=", 0) == 0) options.round_ms = std::max(1, std::atoi(word.c_str() + 11));
        else if (word == "--smoke") { options.rounds = 1; options.round_ms = 50; }
        else throw std::runtime_error("unknown option " + word);
    }
    return options;
}

// orvix-service as a child pinned to `cpu`, its log thrown away.
class ServiceProcess {
public:
    ServiceProcess(const std::string& path, int cpu) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(cpu, &set);
            ::sched_setaffinity(0, sizeof set, &set);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(path.c_str(), path.c_str(), "--port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.empty()) throw std::runtime_error("orvix-service did not start: " + path);
        port_ = static_cast<std::uint16_t>(std::stoi(line));
    }
    ~ServiceProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// One whole exchange; false when any step failed.
bool exchange_once(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, "0|ping", 6, MSG_NOSIGNAL) == 6;
    char reply[16];
    ok = ok && ::recv(fd, reply, sizeof reply, 0) == 4 && std::memcmp(reply, "ping", 4) == 0;
    ::close(fd);
    return ok;
}

// Exchanges per second that `client_threads` threads complete in `round`.
double throughput(std::uint16_t port, std::chrono::milliseconds round, std::atomic<long>& failures) {
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int t = 0; t < client_threads; ++t) {
        clients.emplace_back([&] {
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (exchange_once(port)) ++mine; else ++failures;
            }
            done += mine;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(round);
    stop = true;
    for (std::thread& client : clients) client.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return static_cast<double>(done.load()) / took.count();
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int run(const Options& options) {
    const int cpu = echo_cpu();
    EchoService echo(8, cpu);
    ServiceProcess service(options.service, cpu);
    std::atomic<long> failures{0};
    std::vector<double> ratios;
    std::vector<double> service_rates;
    std::vector<double> echo_rates;
    const std::chrono::milliseconds round(options.round_ms);
    for (int r = 0; r < options.rounds; ++r) {
        // The order alternates, so neither always runs on a warm machine.
        const bool service_first = r % 2 == 0;
        const double first = throughput(service_first ? service.port() : echo.port(), round, failures);
        const double second = throughput(service_first ? echo.port() : service.port(), round, failures);
        const double service_rate = service_first ? first : second;
        const double echo_rate = service_first ? second : first;
        service_rates.push_back(service_rate);
        echo_rates.push_back(echo_rate);
        ratios.push_back(service_rate / echo_rate);
    }
    const double ratio = median_of(ratios);
    std::printf("orvix-service throughput, %d client threads, both services on CPU %d, median of %d rounds\n",
                client_threads, cpu, options.rounds);
    std::printf("  %-44s %10.0f exchanges/s\n", options.service.c_str(), median_of(service_rates));
    std::printf("  %-44s %10.0f exchanges/s\n", "echo service", median_of(echo_rates));
    std::printf("  %-44s %10.3f  (%.3f to %.3f)  target >= %.2f  %s\n", "orvix-service / echo service",
                ratio, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), target_ratio,
                ratio >= target_ratio ? "met" : "not met");
    if (failures.load() > 0) {
        std::printf("%ld exchanges failed\n", failures.load());
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace orvix::bench

int main(int argc, char** argv) {
    try {
        return orvix::bench::run(orvix::bench::take_options(argc, argv));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orvix_service_bench: %s\n", failure.what());
        return 2;
    }
}
