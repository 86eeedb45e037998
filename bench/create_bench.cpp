// Creation benchmarks: a whole `tandel-cli create --recovery`
// run against `cat` of both files (the cost of reading them once) and against `cmp -l` on the
// same pair, and on two identical files against `cat`; the peak memory of a run with ten million
// records. Every figure is a ratio against a reference measured in the same invocation, each time
// the best of several rounds.
//
// Usage: create_bench [SIZE_MIB (512)] [FOLDER (the system's temporary folder)]

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RunState.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    auto t = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs a program with stdout to `out` (or /dev/null); returns its peak resident size in KiB.
long Run(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status;
    struct rusage usage;
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

void WriteRandomFile(const std::string& path, std::size_t size, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<uint64_t> block(1 << 17);
    FILE* f = std::fopen(path.c_str(), "wb");
    for (std::size_t done = 0; done < size;) {
        for (auto& w : block) w = gen();
        std::size_t n = std::min(size - done, block.size() * 8);
        std::fwrite(block.data(), 1, n, f);
        done += n;
    }
    std::fclose(f);
}

void ChangeBytes(const std::string& path, std::size_t size, int count, uint64_t seed) {
    std::mt19937_64 gen(seed);
    FILE* f = std::fopen(path.c_str(), "r+b");
    for (int i = 0; i < count; ++i) {
        std::fseek(f, static_cast<long>(gen() % size), SEEK_SET);
        std::fputc(static_cast<int>(gen() & 0xFF) ^ 0x80, f);
    }
    std::fclose(f);
}

// Reads a file through, so that it is in the page cache.
void ReadThrough(const std::string& path) {
    constexpr std::size_t kBuffer = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    int fd = ::open(path.c_str(), O_RDONLY);
    while (::read(fd, buffer.get(), kBuffer) > 0) {
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const std::string base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    std::string dir = base + "/tandel-bench-XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    const std::string cli = TANDEL_CLI;
    const std::size_t size = mib << 20;
    const std::string a = dir + "/original.bin", b = dir + "/modified.bin";
    int status = 0;

    std::printf("Generating two files of %zu MiB with 4000 scattered changes in %s\n", mib,
                dir.c_str());
    WriteRandomFile(a, size, 1);
    std::filesystem::copy_file(a, b);
    ChangeBytes(b, size, 4000, 2);
    ReadThrough(a);  // warm the page cache
    ReadThrough(b);

    const std::string cmpOut = dir + "/cmp.txt";
    auto ratioLine = [](const char* what, double ours, const char* refName, double ref,
                        double goal) {
        std::printf("%s %.3f s, %s %.3f s: %.2fx the time (goal: at most %.2fx) %s\n", what, ours,
                    refName, ref, ours / ref, goal, ours / ref <= goal ? "ok" : "MISSED");
    };
    double tCat = 1e30, tCreate = 1e30, tCmp = 1e30;
    for (int round = 0; round < 5; ++round) {
        // Interleaved, so that a busy moment of the machine falls on all three alike.
        tCat = std::min(tCat, Seconds([&] { Run({"cat", a, b}); }));
        tCreate = std::min(tCreate, Seconds([&] {
                               Run({cli, "create", "--recovery", a, b, dir});
                           }));
        tCmp = std::min(tCmp, Seconds([&] { Run({"cmp", "-l", a, b}, cmpOut); }));
    }
    ratioLine("tandel-cli create --recovery", tCreate, "cat of both files", tCat, 1.4);
    ratioLine("tandel-cli create --recovery", tCreate, "cmp -l", tCmp, 0.25);
    std::filesystem::remove(cmpOut);
    std::filesystem::remove(dir + "/original.bin.TDP");

    // Two identical files: the run reads both once and refuses them.
    const std::string same = dir + "/same.bin";
    std::filesystem::copy_file(a, same);
    double tSameCat = 1e30, tSame = 1e30;
    for (int round = 0; round < 5; ++round) {
        tSameCat = std::min(tSameCat, Seconds([&] { Run({"cat", a, same}); }));
        tSame = std::min(tSame, Seconds([&] { Run({cli, "create", "--recovery", a, same, dir}); }));
    }
    ratioLine("Identical files: tandel-cli create --recovery", tSame, "cat of both files", tSameCat,
              1.4);
    std::filesystem::remove(same);

    // Ten million differing blocks: every block of a 40 MiB pair differs.
    const std::size_t records = 10'000'000;
    const std::string c = dir + "/every.bin", d = dir + "/other.bin";
    WriteRandomFile(c, records * 4, 3);
    WriteRandomFile(d, records * 4, 4);
    long baseline = Run({cli, "create", "--recovery", a, a, dir});  // identical: no records
    long peak = Run({cli, "create", "--recovery", c, d, dir});
    std::printf(
        "Run with %zu records (the difference list keeps at most %zu MiB in memory): peak %.1f "
        "MiB (%.1f bytes a record over a run without records; goal: under 200 MiB)\n",
        records, tandel::kScanMemory >> 20, peak / 1024.0, (peak - baseline) * 1024.0 / records);
    std::filesystem::remove_all(dir);
    return status;
}
