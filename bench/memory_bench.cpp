// The memory and time of a creation run with a difference for every block: two unrelated files
// (random bytes each), so that every 4-byte block differs and the patch with recovery data is
// about 6.7 times their size. It times `tandel-cli create --recovery` against a run that moves the
// same bytes (reads both files and writes a file of the patch's size, flushed to the disk), each
// the best of a few rounds, interleaved, and prints the ratio and the creation's peak memory
// beside their goals. Then the same for the application of that patch: `tandel-cli apply` and
// `apply --recover` against reading the patch and the target and writing the target back,
// flushed to the disk, and the peak memory of apply, recover, check and apply --verify. Last the
// patch writer alone (WritePatchText, in this process) on the same records: the patch text it
// writes into the page cache a second.
//
// Usage: memory_bench [SIZE_MIB (256)] [FOLDER (the system's temporary folder)]
// The difference list spills to the temporary folder (TMPDIR, or /tmp).

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Compare.h"
#include "Create.h"
#include "EventPacer.h"
#include "FileIo.h"
#include "RunState.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr double kCreateGoal = 1.2;     // creation against moving the same bytes, at most
constexpr double kRatioGoal = 1.5;      // an application against moving the same bytes, at most
constexpr double kUndoGoal = 2.0;       // an application with undo data to one without, at most
constexpr double kPeakGoalMiB = 128;    // the creation's peak memory, at most
constexpr double kWriterGoalGBs = 1.0;  // patch text into the page cache, at least
constexpr std::size_t kMove = 1 << 20;  // the reference run's buffer

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Measured {
    double seconds = 1e30;
    double user = 0, system = 0;  // processor seconds
    long peakKiB = 0;
    bool ok = true;
};

// Runs f in a child process (or the program argv when f is empty) with its output thrown away;
// the wall time, the child's peak resident size and whether it exited with status 0.
Measured InChild(const std::vector<std::string>& argv, const std::function<int()>& f) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (f) ::_exit(f());
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
    Measured m;
    m.seconds = Since(start);
    m.peakKiB = usage.ru_maxrss;
    m.user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    m.system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

void WriteRandomFile(const std::string& path, std::size_t size, uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::vector<uint64_t> block(1 << 17);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot create " + path);
    for (std::size_t done = 0; done < size;) {
        for (auto& w : block) w = gen();
        const std::size_t n = std::min(size - done, block.size() * 8);
        if (std::fwrite(block.data(), 1, n, f) != n) Fail("cannot write " + path);
        done += n;
    }
    if (std::fclose(f) != 0) Fail("cannot close " + path);
}

// Reads the file to its end into buffer; false on a failure.
bool ReadThrough(const std::string& path, char* buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ssize_t n;
    while ((n = ::read(fd, buffer, kMove)) > 0) {
    }
    ::close(fd);
    return n == 0;
}

// Writes `bytes` bytes of buffer (kMove bytes) to fd, a piece at a time; false on a failure.
bool WriteBytes(int fd, const char* buffer, uint64_t bytes) {
    for (uint64_t done = 0; done < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kMove, bytes - done));
        const ssize_t put = ::write(fd, buffer, n);
        if (put <= 0) return false;
        done += static_cast<uint64_t>(put);
    }
    return true;
}

// The reference: what a creation run cannot do without. Reads both files, then writes `bytes`
// to a new file that replaces `out` and flushes it to the disk. Exit status 0 on success.
int MoveTheBytes(const std::string& a, const std::string& b, const std::string& out,
                 uint64_t bytes) {
    std::unique_ptr<char[]> buffer(new char[kMove]);
    if (!ReadThrough(a, buffer.get()) || !ReadThrough(b, buffer.get())) return 1;
    const std::string temporary = out + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !WriteBytes(fd, buffer.get(), bytes)) return 1;
    if (::fsync(fd) != 0 || ::close(fd) != 0) return 1;
    return ::rename(temporary.c_str(), out.c_str()) == 0 ? 0 : 1;
}

// Writes `bytes` bytes to a new file at path and flushes it to the disk. Exit status 0 on success.
int WriteFlushed(const std::string& path, uint64_t bytes) {
    std::unique_ptr<char[]> buffer(new char[kMove]());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !WriteBytes(fd, buffer.get(), bytes)) return 1;
    return ::fsync(fd) == 0 && ::close(fd) == 0 ? 0 : 1;
}

// Copies the file at from over the file at to; false on a failure.
bool CopyThrough(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// The reference of an application: what a run that writes every block cannot do without. Reads
// the patch, then the target a buffer at a time, writing each buffer back in place into `out`
// (a copy of the target), and flushes it to the disk. Exit status 0 on success.
int MoveForApply(const std::string& patch, const std::string& target, const std::string& out) {
    std::unique_ptr<char[]> buffer(new char[kMove]);
    if (!ReadThrough(patch, buffer.get())) return 1;
    const int in = ::open(target.c_str(), O_RDONLY);
    const int fd = ::open(out.c_str(), O_WRONLY);
    if (in < 0 || fd < 0) return 1;
    ssize_t n;
    while ((n = ::read(in, buffer.get(), kMove)) > 0)
        if (::write(fd, buffer.get(), static_cast<std::size_t>(n)) != n) return 1;
    if (n < 0 || ::fsync(fd) != 0 || ::close(fd) != 0) return 1;
    ::close(in);
    return 0;
}

// True when both files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
    std::unique_ptr<char[]> ba(new char[kMove]), bb(new char[kMove]);
    const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    while (same) {
        const ssize_t na = ::read(fa, ba.get(), kMove), nb = ::read(fb, bb.get(), kMove);
        same = na == nb && na >= 0 &&
               std::memcmp(ba.get(), bb.get(), static_cast<std::size_t>(na)) == 0;
        if (na <= 0) break;
    }
    ::close(fa);
    ::close(fb);
    return same;
}

// The application side: `tandel-cli apply` of the patch to a copy of the original and `apply
// --recover` back, each against moving the same bytes (MoveForApply), the best of a few rounds,
// interleaved; then the peak memory of every run that reads the patch: apply, apply --recover,
// check and apply --verify. Checks the bytes each run leaves.
void ApplyFigures(const std::string& original, const std::string& modified,
                  const std::string& patch) {
    const std::string cli = TANDEL_CLI;
    const std::string folder = std::filesystem::path(patch).parent_path().string();
    const std::string target = folder + "/target.bin", moved = folder + "/moved.bin";
    const uint64_t patchBytes = std::filesystem::file_size(patch);
    if (!CopyThrough(original, target) || !CopyThrough(original, moved))
        Fail("cannot copy the original");
    Measured apply, recover, move, withoutUndo, recoverWithoutUndo, undoFloor;
    long peak = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Measured m = InChild({}, [&] { return MoveForApply(patch, target, moved); });
        // Every application keeps its undo data; the same run without it, for its cost.
        const Measured n = InChild({cli, "apply", "--no-undo", target, patch}, {});
        const Measured undone =
            InChild({cli, "apply", "--no-undo", "--recover", target, patch}, {});
        const Measured a = InChild({cli, "apply", target, patch}, {});
        if (!m.ok || !n.ok || !undone.ok || !a.ok) Fail("an application run failed");
        if (n.seconds < withoutUndo.seconds) withoutUndo = n;
        if (undone.seconds < recoverWithoutUndo.seconds) recoverWithoutUndo = undone;
        if (round == 0 && !SameBytes(target, modified)) Fail("the applied target is not modified");
        const Measured r = InChild({cli, "apply", "--recover", target, patch}, {});
        if (!r.ok) Fail("a recovery run failed");
        if (round == 0 && !SameBytes(target, original))
            Fail("the recovered target is not original");
        if (m.seconds < move.seconds) move = m;
        if (a.seconds < apply.seconds) apply = a;
        if (r.seconds < recover.seconds) recover = r;
        const Measured u =
            InChild({}, [&] { return WriteFlushed(folder + "/undo-floor.bin", patchBytes); });
        if (!u.ok) Fail("cannot write the undo floor's file");
        std::filesystem::remove(folder + "/undo-floor.bin");
        if (u.seconds < undoFloor.seconds) undoFloor = u;
        peak = std::max({peak, a.peakKiB, r.peakKiB});
    }
    // check exits 0 for a target the application can start from; apply --verify then writes.
    const Measured check = InChild({cli, "check", target, patch}, {});
    const Measured verify = InChild({cli, "apply", "--verify", target, patch}, {});
    if (!check.ok || !verify.ok || !SameBytes(target, modified)) Fail("check or --verify failed");
    std::filesystem::remove(target);
    std::filesystem::remove(moved);

    const auto ratioLine = [&](const char* what, const Measured& run) {
        const double ratio = run.seconds / move.seconds;
        std::printf(
            "  %s: %.3f s, moving the same bytes %.3f s: %.2fx the time (goal: at most "
            "%.1fx) %s\n",
            what, run.seconds, move.seconds, ratio, kRatioGoal,
            ratio <= kRatioGoal ? "ok" : "MISSED");
    };
    std::printf("tandel-cli apply of that patch (%.2f GB, with recovery data)\n",
                std::filesystem::file_size(patch) / 1e9);
    ratioLine("apply", apply);
    ratioLine("apply --recover", recover);
    ratioLine("apply --no-undo", withoutUndo);
    ratioLine("apply --recover --no-undo", recoverWithoutUndo);
    const double undo = apply.seconds / withoutUndo.seconds;
    std::printf(
        "  apply with undo data %.3f s, with --no-undo %.3f s: %.2fx (goal: at most %.1fx) %s\n",
        apply.seconds, withoutUndo.seconds, undo, kUndoGoal, undo <= kUndoGoal ? "ok" : "MISSED");
    // What no way of keeping undo data can save: the undo patch, as long as this patch with its
    // recovery data, written and flushed to the disk before the target changes.
    const double floor = (withoutUndo.seconds + undoFloor.seconds) / withoutUndo.seconds;
    std::printf(
        "  writing the undo patch's %.2f GB with one flush takes %.3f s alone: --no-undo with it "
        "would be %.2fx\n",
        std::filesystem::file_size(patch) / 1e9, undoFloor.seconds, floor);
    const double peaks[] = {peak / 1024.0, check.peakKiB / 1024.0, verify.peakKiB / 1024.0};
    const double most = *std::max_element(std::begin(peaks), std::end(peaks));
    std::printf(
        "  peak memory: apply and apply --recover %.1f MiB, check %.1f MiB, apply --verify "
        "%.1f MiB (goal: at most %.0f MiB) %s\n",
        peaks[0], peaks[1], peaks[2], kPeakGoalMiB, most <= kPeakGoalMiB ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The patch writer alone: the records of the pair, scanned in this process into a list that
// spills as a creation run's does, written as patch text into a file in folder without a flush.
// The best rate of a few rounds, in GB of patch text a second.
double WriterRate(const std::string& a, const std::string& b, const std::string& folder) {
    struct NoHost : tandel::Host {
        void WarnSizesDiffer() override {}
        std::optional<std::string> PickFolder() override { return std::nullopt; }
        void ReportProgress(int64_t, int64_t) override {}
        void ProcessEvents() override {}
    } host;
    tandel::RunState state;
    tandel::EventPacer pacer(host, state);
    tandel::ScanOpenFiles(tandel::OpenComparedFiles(a, b), pacer);
    const std::string path = folder + "/writer.txt";
    double best = 1e30;
    uint64_t bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(path);
        tandel::File file = tandel::CreateForWrite(path);
        bytes = 0;
        const auto start = Clock::now();
        tandel::WritePatchText(state.DiffList, true, [&](const char* text, std::size_t n) {
            tandel::WriteAll(file, text, n);
            bytes += n;
        });
        best = std::min(best, Since(start));
    }
    std::printf(
        "Patch writer: %.2f GB of patch text from %zu records (%s) in %.3f s\n", bytes / 1e9,
        state.DiffList.size(),
        state.DiffList.MemoryBytes() < tandel::RecordList::kChunkBytes ? "spilled" : "in memory",
        best);
    std::filesystem::remove(path);
    return bytes / 1e9 / best;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const std::string base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    std::string dir = base + "/tandel-memory-XXXXXX";
    if (!::mkdtemp(dir.data())) Fail("cannot make a folder in " + base);
    // The runs' undo data goes to the scratch folder, not the user's.
    ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    const std::string cli = TANDEL_CLI;
    const std::string a = dir + "/original.bin", b = dir + "/modified.bin";
    const std::string patch = a + ".TDP", moved = dir + "/moved.bin";
    int status = 0;

    std::printf("Generating two unrelated files of %zu MiB in %s\n", mib, dir.c_str());
    WriteRandomFile(a, mib << 20, 1);
    WriteRandomFile(b, mib << 20, 2);
    std::unique_ptr<char[]> buffer(new char[kMove]);
    ReadThrough(a, buffer.get());  // into the page cache
    ReadThrough(b, buffer.get());

    // A first run gives the patch's size for the reference.
    if (!InChild({cli, "create", "--recovery", a, b, dir}, {}).ok) Fail("tandel-cli create failed");
    const uint64_t patchBytes = std::filesystem::file_size(patch);
    Measured create, move;
    for (int round = 0; round < kRounds; ++round) {
        // Interleaved, so that a busy moment of the machine falls on both alike.
        const Measured m = InChild({}, [&] { return MoveTheBytes(a, b, moved, patchBytes); });
        const Measured c = InChild({cli, "create", "--recovery", a, b, dir}, {});
        if (!m.ok || !c.ok) Fail("a run failed");
        if (m.seconds < move.seconds) move = m;
        if (c.seconds < create.seconds) create = c;
        create.peakKiB = std::max(create.peakKiB, c.peakKiB);
    }
    std::filesystem::remove(moved);
    const double ratio = create.seconds / move.seconds;
    const double peak = create.peakKiB / 1024.0;
    std::printf("tandel-cli create --recovery: %zu MiB pair, %.2f GB patch\n", mib,
                patchBytes / 1e9);
    std::printf("  %.3f s, moving the same bytes %.3f s: %.2fx the time (goal: at most %.1fx) %s\n",
                create.seconds, move.seconds, ratio, kCreateGoal,
                ratio <= kCreateGoal ? "ok" : "MISSED");
    // Where the time goes: the processor's share (the comparison, the patch's formatting, the
    // system's copying) and the rest, which is waiting, mostly for the disk to take the patch.
    auto share = [](const char* what, const Measured& m) {
        std::printf("  %s: %.3f s user, %.3f s system, %.3f s waiting\n", what, m.user, m.system,
                    std::max(0.0, m.seconds - m.user - m.system));
    };
    share("the creation", create);
    share("the reference", move);
    std::printf("  peak memory %.1f MiB (goal: at most %.0f MiB) %s\n", peak, kPeakGoalMiB,
                peak <= kPeakGoalMiB ? "ok" : "MISSED");

    ApplyFigures(a, b, patch);
    std::filesystem::remove(patch);

    const double rate = WriterRate(a, b, dir);
    std::printf("  %.2f GB/s (goal: at least %.1f GB/s) %s\n", rate, kWriterGoalGBs,
                rate >= kWriterGoalGBs ? "ok" : "MISSED");
    std::filesystem::remove_all(dir);
    return status;
} catch (const std::exception& e) {
    std::fprintf(stderr, "memory_bench: %s\n", e.what());
    return 1;
}
