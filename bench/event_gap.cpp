// The longest time a creation run keeps the window from its events: runs RunCreate in this
// process on a pair of random files with scattered changes and on a pair of sparse files, each
// with the page cache dropped first (when this process may: it needs root), and prints the
// longest gap between two event calls, the time to the first one, and the run's time.
//
// Usage: event_gap [SIZE_MIB (2048)] [FOLDER (the system's temporary folder)] [--warm]
//   --warm  leaves the page cache as it is (the files were just written, so mostly warm)

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Create.h"
#include "Host.h"
#include "Messages.h"
#include "RunState.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Nanoseconds this thread has waited for a processor so far (the scheduler's run delay), or -1
// when the system does not tell. On a busy machine a gap can be mostly such waiting, which no
// code of the run can shorten.
int64_t RunDelayNs() {
    int64_t cpu = 0, delay = -1;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        long long c = 0, d = -1;
        if (std::fscanf(f, "%lld %lld", &c, &d) != 2) d = -1;
        std::fclose(f);
        cpu = c;
        delay = d;
    }
    (void)cpu;
    return delay;
}

// Answers the run like the window would and notes the time of every event call.
class GapHost : public tandel::Host {
  public:
    explicit GapHost(std::string folder) : folder_(std::move(folder)) {}
    void WarnSizesDiffer() override {
        messages.push_back(std::string("Warning: ") + tandel::msg::kSizeDiffers);
    }
    std::optional<std::string> PickFolder() override {
        picked = Clock::now();
        return folder_;
    }
    void ReportProgress(int64_t, int64_t) override {}
    void ProcessEvents() override {
        calls.push_back(Clock::now());
        delays.push_back(RunDelayNs());
    }

    std::vector<Clock::time_point> calls;
    std::vector<int64_t> delays;
    std::vector<std::string> messages;
    std::optional<Clock::time_point> picked;

  private:
    std::string folder_;
};

// splitmix64: fast enough that writing the files, not making their bytes, takes the time.
uint64_t Next(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

bool WriteAllBytes(int fd, const void* p, std::size_t n) {
    auto* c = static_cast<const char*>(p);
    while (n > 0) {
        ssize_t put = ::write(fd, c, n);
        if (put <= 0) return false;
        c += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

// Writes a random original and a modified copy with `changes` scattered single-byte changes.
bool MakeRandomPair(const std::string& a, const std::string& b, uint64_t size, int changes) {
    int fa = ::open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fb = ::open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fa < 0 || fb < 0) return false;
    constexpr std::size_t kStep = 1 << 20;
    std::vector<uint64_t> buffer(kStep / 8);
    uint64_t seed = 1, pick = 2;
    std::vector<uint64_t> at;
    for (int i = 0; i < changes; ++i) at.push_back(Next(pick) % size);
    std::sort(at.begin(), at.end());
    std::size_t next = 0;
    bool ok = true;
    for (uint64_t done = 0; ok && done < size; done += kStep) {
        for (auto& w : buffer) w = Next(seed);
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kStep, size - done));
        ok = WriteAllBytes(fa, buffer.data(), n);
        auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
        for (; next < at.size() && at[next] < done + n; ++next) bytes[at[next] - done] ^= 0x5A;
        ok = ok && WriteAllBytes(fb, buffer.data(), n);
    }
    ok = ::close(fa) == 0 && ok;
    ok = ::close(fb) == 0 && ok;
    return ok;
}

// Two files of `size` bytes that are holes but for one changed byte near the end.
bool MakeSparsePair(const std::string& a, const std::string& b, uint64_t size) {
    for (const std::string* p : {&a, &b}) {
        int fd = ::open(p->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        if (ok && p == &b) ok = ::pwrite(fd, "x", 1, static_cast<off_t>(size - 5)) == 1;
        if (fd >= 0) ::close(fd);
        if (!ok) return false;
    }
    return true;
}

bool DropCaches() {
    ::sync();
    int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
    if (fd < 0) return false;
    bool ok = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return ok;
}

// Runs one creation and prints what the window would have seen.
void Measure(const char* name, const std::string& a, const std::string& b,
             const std::string& folder, uint64_t size, bool warm) {
    bool dropped = !warm && DropCaches();
    GapHost host(folder);
    tandel::RunState state;
    const auto start = Clock::now();
    const tandel::CreateResult result = tandel::RunCreate(host, state, a, b, true);
    if (const auto message = tandel::msg::ForCreate(result))
        host.messages.push_back(std::string(tandel::MessageCaption(message->type)) + ": " +
                                message->text);
    const auto end = host.picked.value_or(Clock::now());
    // The gaps as the clock on the wall sees them, and the longest once the time spent waiting
    // for a processor is taken off (the part the run itself is responsible for).
    std::vector<double> gaps;
    double longestOwn = 0;
    for (std::size_t i = 1; i < host.calls.size(); ++i) {
        const double gap = Ms(host.calls[i] - host.calls[i - 1]);
        gaps.push_back(gap);
        if (host.delays[i] >= 0 && host.delays[i - 1] >= 0)
            longestOwn = std::max(
                longestOwn, gap - static_cast<double>(host.delays[i] - host.delays[i - 1]) / 1e6);
    }
    std::sort(gaps.begin(), gaps.end());
    auto at = [&](double q) {
        return gaps.empty() ? 0.0 : gaps[static_cast<std::size_t>(q * (gaps.size() - 1))];
    };
    const auto over = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g >= 20; });
    const double seconds = Ms(end - start) / 1000;
    std::printf(
        "%s, %s:\n  longest gap between two event calls %.1f ms (goal: under 20 ms); median %.1f "
        "ms, 99th percentile %.1f ms, %ld of %zu gaps at 20 ms or more\n  longest without the "
        "time spent waiting for a processor %.1f ms; first call after %.1f ms\n  comparison %.2f "
        "s, %.0f MiB/s of both files, %zu records\n",
        name, dropped ? "page cache dropped" : (warm ? "cache as it is" : "cache NOT dropped"),
        at(1), at(0.5), at(0.99), static_cast<long>(over), gaps.size(), longestOwn,
        host.calls.empty() ? 0.0 : Ms(host.calls.front() - start), seconds,
        2.0 * static_cast<double>(size) / (1 << 20) / seconds, state.DiffList.size());
    for (const auto& m : host.messages) std::printf("  %s\n", m.c_str());
    std::fflush(stdout);
}

// The machine's own share of the gaps: how long a loop that does nothing but read the clock for
// `seconds` is held up between two reads. On a shared or virtual machine the process is sometimes
// held off its processor for a while; no run can have gaps shorter than that.
void MachineStalls(double seconds) {
    const auto start = Clock::now();
    auto last = start;
    Clock::duration longest{0};
    long over5 = 0, over20 = 0;
    while (last - start < std::chrono::duration<double>(seconds)) {
        const auto now = Clock::now();
        const auto gap = now - last;
        longest = std::max(longest, gap);
        over5 += gap >= std::chrono::milliseconds(5);
        over20 += gap >= std::chrono::milliseconds(20);
        last = now;
    }
    std::printf(
        "Machine: a loop that only reads the clock for %.0f s was held up to %.1f ms, %ld times "
        "for 5 ms or more, %ld times for 20 ms or more (a floor for the gaps above)\n",
        seconds, Ms(longest), over5, over20);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool warm = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--warm") == 0)
            warm = true;
        else
            args.push_back(argv[i]);
    }
    const uint64_t mib = !args.empty() ? std::strtoull(args[0].c_str(), nullptr, 10) : 2048;
    const std::string base =
        args.size() > 1 ? args[1] : std::filesystem::temp_directory_path().string();
    std::string dir = base + "/tandel-gap-XXXXXX";
    if (mib == 0 || !::mkdtemp(dir.data())) {
        std::fprintf(stderr, "Usage: event_gap [SIZE_MIB] [FOLDER] [--warm]\n");
        return 2;
    }
    const uint64_t size = mib << 20;
    const std::string a = dir + "/original.bin", b = dir + "/modified.bin";
    int status = 0;
    if (!warm && !DropCaches())
        std::printf("Cannot drop the page cache here (needs root): the figures are warm.\n");
    std::printf("Writing two files of %llu MiB with 4000 scattered changes in %s\n",
                static_cast<unsigned long long>(mib), dir.c_str());
    std::fflush(stdout);
    if (MakeRandomPair(a, b, size, 4000))
        Measure("Random pair", a, b, dir, size, warm);
    else
        status = 1;
    if (MakeSparsePair(a, b, size))
        Measure("Sparse pair", a, b, dir, size, warm);
    else
        status = 1;
    MachineStalls(3);
    std::filesystem::remove_all(dir);
    if (status != 0) std::fprintf(stderr, "event_gap: cannot write the files in %s\n", dir.c_str());
    return status;
}
