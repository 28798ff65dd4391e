// orvix-service's throughput against the benchmark's minimal echo service:
// 16 client threads make whole exchanges (connect, send "0|ping", receive
// the reply, close) against each in turn, in rounds. Both services get the
// same one CPU (the echo service's eight threads pinned to it, orvix-service
// started pinned to it), so the figure compares the work each does per
// connection, not how many cores it may spread over. Then the scripted
// service (100 rules, the request answered by the last, recording every
// exchange) against the plain one, and the time a 10,000-rule script takes
// to load.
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
constexpr double scripted_target_ratio = 0.7;
constexpr double load_target_seconds = 1.0;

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

// orvix-service as a child pinned to `cpu`, with `arguments`, its log
// thrown away.
class ServiceProcess {
public:
    ServiceProcess(const std::string& path, int cpu, const std::vector<std::string>& arguments = {}) {
        std::vector<std::string> words{path, "--port", "0"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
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
            ::execv(path.c_str(), argv.data());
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

// A file of the benchmark's own, removed with it.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& content) {
        char name[] = "/tmp/orvix-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        path_ = name;
        if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            throw std::runtime_error("cannot write " + path_);
        }
        ::close(fd);
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// `count` rules of every match form, none of which matches "0|ping" but
// the last, which echoes it: every request is checked against all of them.
std::string script_of(int count) {
    std::string text = R"({"rules": [)";
    for (int i = 0; i + 1 < count; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 3) {
        case 0: text += R"({"match": {"payload": "exact )" + n + R"("}, "reply": {"text": "a"}},)"; break;
        case 1: text += R"({"match": {"id": 1, "payload": {"prefix": "pre )" + n + R"("}}, "reply": {"text": "b"}},)"; break;
        default: text += R"({"match": {"payload": {"glob": "*glob )" + n + R"(*"}}, "reply": {"text": "c"}},)"; break;
        }
    }
    text += R"({"name": "ping", "match": {"kind": "request", "payload": {"glob": "p*g"}}, "reply": {"text": "{payload}"}}]})";
    return text;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median ratio of `a`'s throughput to `b`'s over the rounds, the order
// alternating so that neither always runs on a warm machine; the medians of
// each in `a_rate` and `b_rate`.
double compare(std::uint16_t a, std::uint16_t b, const Options& options, std::atomic<long>& failures,
               double& a_rate, double& b_rate, double& lowest, double& highest) {
    std::vector<double> ratios;
    std::vector<double> a_rates;
    std::vector<double> b_rates;
    const std::chrono::milliseconds round(options.round_ms);
    for (int r = 0; r < options.rounds; ++r) {
        const bool a_first = r % 2 == 0;
        const double first = throughput(a_first ? a : b, round, failures);
        const double second = throughput(a_first ? b : a, round, failures);
        a_rates.push_back(a_first ? first : second);
        b_rates.push_back(a_first ? second : first);
        ratios.push_back(a_rates.back() / b_rates.back());
    }
    a_rate = median_of(a_rates);
    b_rate = median_of(b_rates);
    lowest = *std::min_element(ratios.begin(), ratios.end());
    highest = *std::max_element(ratios.begin(), ratios.end());
    return median_of(ratios);
}

void print_ratio(const char* what, double ratio, double lowest, double highest, double target) {
    std::printf("  %-44s %10.3f  (%.3f to %.3f)  target >= %.2f  %s\n", what, ratio, lowest, highest,
                target, ratio >= target ? "met" : "not met");
}

int run(const Options& options) {
    const int cpu = echo_cpu();
    EchoService echo(8, cpu);
    std::atomic<long> failures{0};
    double service_rate = 0;
    double echo_rate = 0;
    double lowest = 0;
    double highest = 0;
    double ratio;
    {
        ServiceProcess service(options.service, cpu);
        ratio = compare(service.port(), echo.port(), options, failures, service_rate, echo_rate, lowest,
                        highest);
    }
    std::printf("orvix-service throughput, %d client threads, both services on CPU %d, median of %d rounds\n",
                client_threads, cpu, options.rounds);
    std::printf("  %-44s %10.0f exchanges/s\n", options.service.c_str(), service_rate);
    std::printf("  %-44s %10.0f exchanges/s\n", "echo service", echo_rate);
    print_ratio("orvix-service / echo service", ratio, lowest, highest, target_ratio);

    // The test double as a team's CI runs it: a script and a record.
    const ScratchFile script(script_of(100));
    const ScratchFile record("");
    double scripted_rate = 0;
    double plain_rate = 0;
    {
        ServiceProcess plain(options.service, cpu);
        ServiceProcess scripted(options.service, cpu, {"--script", script.path(), "--record", record.path()});
        ratio = compare(scripted.port(), plain.port(), options, failures, scripted_rate, plain_rate, lowest,
                        highest);
    }
    std::printf("  %-44s %10.0f exchanges/s\n", "--script (100 rules) --record", scripted_rate);
    std::printf("  %-44s %10.0f exchanges/s\n", "plain orvix-service", plain_rate);
    print_ratio("scripted and recording / plain", ratio, lowest, highest, scripted_target_ratio);

    // A large script: from the start until the port is printed.
    const ScratchFile large(script_of(10000));
    const auto started = std::chrono::steady_clock::now();
    { ServiceProcess loaded(options.service, cpu, {"--script", large.path()}); }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::printf("  %-44s %10.3f s  target < %.1f s  %s\n", "a 10,000-rule script, start to listening",
                took.count(), load_target_seconds, took.count() < load_target_seconds ? "met" : "not met");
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
