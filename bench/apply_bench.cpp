// Times `tandel-cli apply` against `xxd -r` writing the same bytes at the same offsets into a
// 512 MiB target: for 1 million scattered records, without and with recovery data (which makes
// the run compare the target with the patch first), and for 4 million records covering one
// contiguous 16 MiB region, without and with recovery data. Each run keeps its undo data, as every
// application does; the same run with --no-undo gives the cost of that. Both results must be
// equal; the ratios are printed (a missed goal is shown, not an error; the exit status is 1 only
// when a run fails or the results differ). A patch with recovery data is also timed against the
// same records without it, with and without undo data. Then a small application's round trip:
// 8,550 records scattered in a 64 MiB target, applied and recovered with `tandel-cli apply` and
// `apply --recover`, against `xxd -r` of the new bytes' dump and then of the old bytes' dump.
// Then the patch reader alone (LoadPatch, in this process) on the contiguous patch, in MB of
// patch text a second. Last a patched copy (apply -o) with the scattered records, against cp,
// the application into the copy and a flush of it.
//
// Usage: apply_bench [TANDEL_CLI [XXD]] (TANDEL_CLI defaults to the one built with it)

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Apply.h"
#include "Host.h"
#include "PatchFormat.h"
#include "RunState.h"

namespace {

constexpr uint64_t kTargetSize = uint64_t{512} << 20;
constexpr int kRounds = 5;
constexpr double kScatteredGoal = 0.05;
constexpr double kContiguousGoal = 0.15;
constexpr double kReaderGoal = 1000;    // MB of patch text a second
constexpr double kUndoGoal = 1.3;       // an application with undo data to one without
constexpr double kRecoveryGoal = 1.3;   // a patch with recovery data to the same without
constexpr double kRoundTripGoal = 0.7;  // a small application and its recovery, to xxd -r's
constexpr double kCopyGoal = 1.0;       // apply -o to cp, the application and a flush of the copy
constexpr uint64_t kSmallTargetSize = uint64_t{64} << 20;
constexpr std::size_t kSmallRecords = 8550;
constexpr int kSmallRounds = 15;

struct Record {
    uint64_t offset;
    uint32_t value;
};

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// Writes the whole buffer to path, replacing the file.
void WriteWhole(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot create " + path);
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) Fail("cannot write " + path);
    if (std::fclose(f) != 0) Fail("cannot close " + path);
}

// A target of size bytes (a multiple of 1 MiB) with a cheap non-zero pattern.
void MakeTarget(const std::string& path, uint64_t size = kTargetSize) {
    std::vector<uint32_t> chunk(1 << 18);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<uint32_t>(i * 2654435761u);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot create " + path);
    const std::size_t bytes = chunk.size() * sizeof(uint32_t);
    for (uint64_t done = 0; done < size; done += bytes)
        if (std::fwrite(chunk.data(), 1, bytes, f) != bytes) Fail("cannot write " + path);
    if (std::fclose(f) != 0) Fail("cannot close " + path);
}

void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// True when both files hold the same bytes.
bool SameFiles(const std::string& a, const std::string& b) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    if (!fa || !fb) Fail("cannot read results");
    std::vector<char> ba(1 << 20), bb(1 << 20);
    bool same = true;
    for (;;) {
        std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) {
            same = false;
            break;
        }
        if (na == 0) break;
    }
    std::fclose(fa);
    std::fclose(fb);
    return same;
}

// The target's 4 bytes at a block's offset, as a little-endian value (see MakeTarget).
uint32_t TargetWord(uint64_t offset) {
    return static_cast<uint32_t>((offset / 4) % (uint64_t{1} << 18) * 2654435761u);
}

// The patch in tandel's format: "<OFFSET>\t<VALUE>\r\n", with recovery data
// "<OFFSET>\t<VALUE>\t<TARGET'S BYTES>\r\n".
std::string TandelPatch(const std::vector<Record>& records, bool recovery) {
    std::string text;
    text.reserve(records.size() * (recovery ? 29 : 20));
    char line[64];
    for (const Record& r : records) {
        int n = recovery ? std::snprintf(line, sizeof line, "%llX\t%08X\t%08X\r\n",
                                         static_cast<unsigned long long>(r.offset), r.value,
                                         TargetWord(r.offset))
                         : std::snprintf(line, sizeof line, "%llX\t%08X\r\n",
                                         static_cast<unsigned long long>(r.offset), r.value);
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

// The same bytes in xxd's own form: "<offset>: <hex bytes in file order>"; with old, the bytes
// the target held before.
std::string XxdPatch(const std::vector<Record>& records, bool old = false) {
    std::string text;
    text.reserve(records.size() * 24);
    char line[64];
    for (const Record& r : records) {
        const uint32_t v = old ? TargetWord(r.offset) : r.value;
        int n = std::snprintf(line, sizeof line, "%08llx: %02x%02x %02x%02x\n",
                              static_cast<unsigned long long>(r.offset), v & 0xFF, (v >> 8) & 0xFF,
                              (v >> 16) & 0xFF, v >> 24);
        text.append(line, static_cast<std::size_t>(n));
    }
    return text;
}

// Wall time and processor time (user and system) of one run, in seconds.
struct Times {
    double wall = 1e30;
    double cpu = 1e30;
};

// Runs argv with stdout sent to /dev/null and stderr to errPath; its times.
Times TimeRun(const std::vector<std::string>& argv, const std::string& errPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string message = argv[0] + " failed";
        if (FILE* f = std::fopen(errPath.c_str(), "r")) {
            char text[512];
            std::size_t n = std::fread(text, 1, sizeof text - 1, f);
            std::fclose(f);
            message += ": " + std::string(text, n);
        }
        Fail(message);
    }
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {std::chrono::duration<double>(stop - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// What undo data cannot do without: reading the target's bytes from `from` up to `to` (those the
// records replace lie there) on one thread, and writing an undo patch of `bytes` bytes into
// folder, flushed to the disk. Wall seconds of each.
struct UndoWork {
    double read = 1e30, written = 1e30;
};
UndoWork UndoFloor(const std::string& target, uint64_t from, uint64_t to, uint64_t bytes,
                   const std::string& folder) {
    const std::size_t kPiece = std::size_t{256} << 10;
    std::vector<char> buffer(kPiece);
    const std::string path = folder + "/undo-floor.bin";
    const auto start = std::chrono::steady_clock::now();
    const int in = ::open(target.c_str(), O_RDONLY);
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) Fail("cannot open the undo floor's files");
    for (uint64_t at = from; at < to; at += kPiece)
        if (::pread(in, buffer.data(), kPiece, static_cast<off_t>(at)) < 0) Fail("cannot read");
    const auto read = std::chrono::steady_clock::now();
    for (uint64_t done = 0; done < bytes; done += kPiece) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kPiece, bytes - done));
        if (::write(out, buffer.data(), n) != static_cast<ssize_t>(n)) Fail("cannot write");
    }
    if (::fsync(out) != 0) Fail("cannot flush");
    ::close(out);
    ::close(in);
    const auto stop = std::chrono::steady_clock::now();
    std::filesystem::remove(path);
    return {std::chrono::duration<double>(read - start).count(),
            std::chrono::duration<double>(stop - read).count()};
}

// The undo patch of the records: every record with both fields, as an application writes it.
uint64_t UndoPatchBytes(const std::vector<Record>& records) {
    uint64_t bytes = 0;
    for (const Record& r : records) bytes += tandel::RecordTextLength(r.offset, true);
    return bytes;
}

// The best times of tandel-cli with undo data, with --no-undo, and of xxd -r.
struct Figures {
    Times tandel, withoutUndo, reference;
};

void Best(Times& t, const Times& run) {
    t.wall = std::min(t.wall, run.wall);
    t.cpu = std::min(t.cpu, run.cpu);
}

// Applies the records with both programs (best of kRounds each), checks the results agree and
// prints the times; their figures.
Figures Compare(const std::string& name, const std::vector<Record>& records,
                const std::string& folder, const std::string& cli, const std::string& xxd,
                double goal, bool recovery = false) {
    const std::string original = folder + "/original.bin";
    const std::string tandelTarget = folder + "/tandel.bin";
    const std::string xxdTarget = folder + "/xxd.bin";
    const std::string tandelPatch = folder + "/patch.TDP";
    const std::string xxdPatch = folder + "/patch.xxd";
    const std::string errors = folder + "/stderr.txt";
    WriteWhole(tandelPatch, TandelPatch(records, recovery));
    WriteWhole(xxdPatch, XxdPatch(records));
    CopyFile(original, tandelTarget);
    CopyFile(original, xxdTarget);
    Figures f;
    const uint64_t undoBytes = UndoPatchBytes(records);
    const uint64_t from = records.front().offset, to = records.back().offset + 4;
    UndoWork floor;
    for (int round = 0; round < kRounds; ++round) {
        // Applying a patch again leaves the same result, so every round starts from the last
        // (with recovery data the target is compared with the patch first, and found patched).
        Best(f.reference, TimeRun({xxd, "-r", xxdPatch, xxdTarget}, errors));
        Best(f.tandel, TimeRun({cli, "apply", tandelTarget, tandelPatch}, errors));
        Best(f.withoutUndo,
             TimeRun({cli, "apply", "--no-undo", tandelTarget, tandelPatch}, errors));
        const UndoWork work = UndoFloor(tandelTarget, from, to, undoBytes, folder);
        floor.read = std::min(floor.read, work.read);
        floor.written = std::min(floor.written, work.written);
    }
    if (!SameFiles(tandelTarget, xxdTarget)) Fail(name + ": the two results differ");
    if (SameFiles(tandelTarget, original)) Fail(name + ": nothing was written");
    const double ratio = f.tandel.wall / f.reference.wall;
    std::printf(
        "%s\n  wall time: tandel-cli %.3f s, xxd -r %.3f s, ratio %.3f (goal <= %.2f) %s\n"
        "  processor time (user + system): tandel-cli %.3f s, xxd -r %.3f s, ratio %.3f\n",
        name.c_str(), f.tandel.wall, f.reference.wall, ratio, goal, ratio <= goal ? "ok" : "MISSED",
        f.tandel.cpu, f.reference.cpu, f.tandel.cpu / f.reference.cpu);
    const double undo = f.tandel.wall / f.withoutUndo.wall;
    std::printf("  with undo data %.3f s, with --no-undo %.3f s: ratio %.3f (goal <= %.1f) %s\n",
                f.tandel.wall, f.withoutUndo.wall, undo, kUndoGoal,
                undo <= kUndoGoal ? "ok" : "MISSED");
    // What undo data cannot do without: the undo patch written and flushed before the target
    // changes (no thread can share that out), and the target's bytes read (which threads do).
    std::printf(
        "  undo data adds %.3f s; writing an undo patch of %.1f MB with one flush takes %.3f s "
        "(--no-undo with it: %.3fx), reading the %.0f MiB the records lie in on one thread "
        "%.3f s\n",
        f.tandel.wall - f.withoutUndo.wall, static_cast<double>(undoBytes) / 1e6, floor.written,
        (f.withoutUndo.wall + floor.written) / f.withoutUndo.wall,
        static_cast<double>(to - from) / (1 << 20), floor.read);
    const double mb = static_cast<double>(std::filesystem::file_size(tandelPatch)) / 1e6;
    std::printf("  tandel-cli handles %.0f MB/s of patch text (%.1f MB)\n", mb / f.tandel.wall, mb);
    std::fflush(stdout);
    return f;
}

// Prints what recovery data costs: the run with it against the same records without it, with
// undo data and with --no-undo (where the patch without recovery data is not compared with the
// target at all).
void RecoveryCost(const std::string& name, const Figures& without, const Figures& with) {
    const double undo = with.tandel.wall / without.tandel.wall;
    const double none = with.withoutUndo.wall / without.withoutUndo.wall;
    std::printf(
        "%s, with recovery data against without (goal <= %.1f):\n"
        "  with undo data %.3f s against %.3f s: ratio %.3f %s\n"
        "  with --no-undo %.3f s against %.3f s: ratio %.3f %s\n",
        name.c_str(), kRecoveryGoal, with.tandel.wall, without.tandel.wall, undo,
        undo <= kRecoveryGoal ? "ok" : "MISSED", with.withoutUndo.wall, without.withoutUndo.wall,
        none, none <= kRecoveryGoal ? "ok" : "MISSED");
    std::fflush(stdout);
}

// A patched copy: `tandel-cli apply -o OUT` of the records into a copy of the original, against
// `cp` of the original and `tandel-cli apply --no-undo` of the same patch into the copy, with
// `sync OUT` after them (apply -o flushes its copy before it puts it in place) and without; best
// of kRounds each. Both copies must agree, and the original must stay as it was.
void PatchedCopy(const std::vector<Record>& records, const std::string& folder,
                 const std::string& cli) {
    const std::string original = folder + "/original.bin";
    const std::string patch = folder + "/patch.TDP";
    const std::string out = folder + "/copy-tandel.bin";
    const std::string reference = folder + "/copy-cp.bin";
    const std::string errors = folder + "/stderr.txt";
    WriteWhole(patch, TandelPatch(records, false));
    Times copy, cp, cpSync;
    for (int round = 0; round < kRounds; ++round) {
        std::filesystem::remove(out);
        std::filesystem::remove(reference);
        Best(copy, TimeRun({cli, "apply", "-o", out, original, patch}, errors));
        const Times copied = TimeRun({"cp", original, reference}, errors);
        const Times applied = TimeRun({cli, "apply", "--no-undo", reference, patch}, errors);
        const Times flushed = TimeRun({"sync", reference}, errors);
        Best(cp, Times{copied.wall + applied.wall, copied.cpu + applied.cpu});
        Best(cpSync, Times{copied.wall + applied.wall + flushed.wall,
                           copied.cpu + applied.cpu + flushed.cpu});
    }
    if (!SameFiles(out, reference)) Fail("patched copy: the two copies differ");
    if (SameFiles(out, original)) Fail("patched copy: nothing was written");
    const double ratio = copy.wall / cpSync.wall;
    std::printf(
        "Patched copy of the %llu MiB target, %zu scattered records (apply -o), against cp, "
        "apply --no-undo and sync of the copy (goal <= %.1f):\n"
        "  apply -o %.3f s, cp + apply + sync %.3f s: ratio %.3f %s\n"
        "  without the sync: cp + apply %.3f s, ratio %.3f\n",
        static_cast<unsigned long long>(kTargetSize >> 20), records.size(), kCopyGoal, copy.wall,
        cpSync.wall, ratio, ratio <= kCopyGoal ? "ok" : "MISSED", cp.wall, copy.wall / cp.wall);
    std::filesystem::remove(out);
    std::filesystem::remove(reference);
    std::fflush(stdout);
}

// The least a run that compares a target with the records and then writes them cannot do
// without, in this process: the target's bytes at every record read (a pread a record, or the
// whole target in windows of 256 KiB, whichever is quicker), then every record's value written
// (a pwrite a record, or the target read and written back in windows with the records in place,
// whichever is quicker). values gives the value of each record. Wall seconds.
double LeastWork(const std::string& target, const std::vector<Record>& records,
                 const std::function<uint32_t(const Record&)>& values) {
    const int fd = ::open(target.c_str(), O_RDWR);
    if (fd < 0) Fail("cannot open " + target);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const std::size_t kWindow = std::size_t{256} << 10;
    std::vector<char> window(kWindow);
    const auto timed = [](const std::function<void()>& f) {
        const auto start = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const double readEach = timed([&] {
        uint32_t now = 0;
        for (const Record& r : records)
            if (::pread(fd, &now, 4, static_cast<off_t>(r.offset)) != 4) Fail("cannot read");
    });
    const double readAll = timed([&] {
        for (off_t at = 0; at < size; at += static_cast<off_t>(kWindow))
            if (::pread(fd, window.data(), kWindow, at) < 0) Fail("cannot read");
    });
    const double writeEach = timed([&] {
        for (const Record& r : records) {
            const uint32_t value = values(r);
            if (::pwrite(fd, &value, 4, static_cast<off_t>(r.offset)) != 4) Fail("cannot write");
        }
    });
    const double writeAll = timed([&] {
        std::size_t next = 0;
        for (off_t at = 0; at < size; at += static_cast<off_t>(kWindow)) {
            const ssize_t got = ::pread(fd, window.data(), kWindow, at);
            if (got < 0) Fail("cannot read");
            const auto end = static_cast<uint64_t>(at + got);
            for (; next < records.size() && records[next].offset + 4 <= end; ++next) {
                const uint32_t value = values(records[next]);
                std::memcpy(window.data() + (records[next].offset - static_cast<uint64_t>(at)),
                            &value, 4);
            }
            if (::pwrite(fd, window.data(), static_cast<std::size_t>(got), at) != got)
                Fail("cannot write");
        }
    });
    ::close(fd);
    return std::min(readEach, readAll) + std::min(writeEach, writeAll);
}

// A small application and its recovery: kSmallRecords scattered records with recovery data in a
// kSmallTargetSize target, `tandel-cli apply` then `apply --recover` (with undo data, and with
// --no-undo), against `xxd -r` of the new bytes' dump then of the old bytes' dump; best round
// trip of kSmallRounds each. Both must leave the original, and agree half way.
void RoundTrip(const std::string& folder, const std::string& cli, const std::string& xxd,
               std::mt19937_64& gen) {
    const std::string original = folder + "/small.bin";
    const std::string tandelTarget = folder + "/small-tandel.bin";
    const std::string xxdTarget = folder + "/small-xxd.bin";
    const std::string tandelPatch = folder + "/small.TDP";
    const std::string newDump = folder + "/small-new.xxd";
    const std::string oldDump = folder + "/small-old.xxd";
    const std::string errors = folder + "/stderr.txt";
    MakeTarget(original, kSmallTargetSize);
    std::vector<uint64_t> blocks;
    std::uniform_int_distribution<uint64_t> pick(0, kSmallTargetSize / 4 - 1);
    while (blocks.size() < kSmallRecords) {
        while (blocks.size() < kSmallRecords) blocks.push_back(pick(gen));
        std::sort(blocks.begin(), blocks.end());
        blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    }
    std::vector<Record> records;
    for (uint64_t b : blocks) {
        uint32_t value = static_cast<uint32_t>(gen());
        if (value == TargetWord(b * 4)) value ^= 1;
        records.push_back({b * 4, value});
    }
    WriteWhole(tandelPatch, TandelPatch(records, true));
    WriteWhole(newDump, XxdPatch(records));
    WriteWhole(oldDump, XxdPatch(records, true));
    CopyFile(original, tandelTarget);
    CopyFile(original, xxdTarget);
    Times tandel, withoutUndo, reference;
    // Each pair runs in order: the application, then its recovery (or xxd's new bytes, then
    // the old).
    const auto pair = [&](const std::vector<std::string>& first,
                          const std::vector<std::string>& second, bool compare) {
        const Times a = TimeRun(first, errors);
        if (compare && !SameFiles(tandelTarget, xxdTarget))
            Fail("round trip: the applications differ");
        const Times b = TimeRun(second, errors);
        return Times{a.wall + b.wall, a.cpu + b.cpu};
    };
    for (int round = 0; round < kSmallRounds; ++round) {
        const Times xxdNew = TimeRun({xxd, "-r", newDump, xxdTarget}, errors);
        Best(tandel, pair({cli, "apply", tandelTarget, tandelPatch},
                          {cli, "apply", "--recover", tandelTarget, tandelPatch}, round == 0));
        const Times xxdOld = TimeRun({xxd, "-r", oldDump, xxdTarget}, errors);
        Best(reference, Times{xxdNew.wall + xxdOld.wall, xxdNew.cpu + xxdOld.cpu});
        Best(withoutUndo,
             pair({cli, "apply", "--no-undo", tandelTarget, tandelPatch},
                  {cli, "apply", "--recover", "--no-undo", tandelTarget, tandelPatch}, false));
    }
    if (!SameFiles(tandelTarget, original)) Fail("round trip: tandel-cli did not put it back");
    if (!SameFiles(xxdTarget, original)) Fail("round trip: xxd -r did not put it back");
    double least = 1e30;
    for (int round = 0; round < kSmallRounds; ++round) {
        least = std::min(least, LeastWork(tandelTarget, records, [](const Record& r) {
                                    return r.value;
                                }) + LeastWork(tandelTarget, records, [](const Record& r) {
                                    return TargetWord(r.offset);
                                }));
    }
    if (!SameFiles(tandelTarget, original)) Fail("round trip: the least work did not put it back");
    const double ratio = tandel.wall / reference.wall;
    const double bare = withoutUndo.wall / reference.wall;
    std::printf(
        "Round trip of %zu scattered records in a %llu MiB target (apply, then apply --recover), "
        "against xxd -r of the new bytes, then of the old (goal <= %.1f):\n"
        "  with undo data: tandel-cli %.1f ms, xxd -r %.1f ms, ratio %.3f %s\n"
        "  with --no-undo: tandel-cli %.1f ms, ratio %.3f %s\n"
        "  processor time (user + system): tandel-cli %.1f ms (%.1f ms with --no-undo), "
        "xxd -r %.1f ms\n",
        records.size(), static_cast<unsigned long long>(kSmallTargetSize >> 20), kRoundTripGoal,
        tandel.wall * 1e3, reference.wall * 1e3, ratio, ratio <= kRoundTripGoal ? "ok" : "MISSED",
        withoutUndo.wall * 1e3, bare, bare <= kRoundTripGoal ? "ok" : "MISSED", tandel.cpu * 1e3,
        withoutUndo.cpu * 1e3, reference.cpu * 1e3);
    std::printf(
        "  the least the two runs cannot do without (the target's bytes at the records read, "
        "then the records written; in this process, without a program's start): %.1f ms, "
        "ratio %.3f\n",
        least * 1e3, least / reference.wall);
    std::printf("  patch of %.0f KB\n",
                static_cast<double>(std::filesystem::file_size(tandelPatch)) / 1e3);
    std::fflush(stdout);
}

// A host for the reader alone: it shows nothing.
class QuietHost : public tandel::Host {
  public:
    void WarnSizesDiffer() override {}
    std::optional<std::string> PickFolder() override { return std::nullopt; }
    void ReportProgress(int64_t, int64_t) override {}
    void ProcessEvents() override {}
};

// The patch reader alone: LoadPatch on the patch left by the last comparison, best of kRounds,
// in MB of patch text a second. The first round also pays for taking fresh memory for the
// difference list from the system; later rounds may get memory the system has just taken back.
void ReaderSpeed(const std::string& folder, std::size_t records) {
    const std::string patch = folder + "/patch.TDP";
    const double mb = static_cast<double>(std::filesystem::file_size(patch)) / 1e6;
    QuietHost host;
    double best = 1e30, first = 0, bestCpu = 1e30;
    auto cpuNow = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    for (int round = 0; round < kRounds; ++round) {
        tandel::RunState state;
        const double cpu = cpuNow();
        const auto start = std::chrono::steady_clock::now();
        const tandel::File file = tandel::OpenForRead(patch);
        const auto source = tandel::LoadPatch(host, state, file, false, nullptr, UINT64_MAX);
        if (state.ProceedFlag != 1) Fail("the patch was refused");
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bestCpu = std::min(bestCpu, cpuNow() - cpu);
        if (state.DiffList.size() != records) Fail("the reader lost records");
        if (round == 0) first = t;
        best = std::min(best, t);
    }
    std::printf(
        "Patch reader (LoadPatch) on the contiguous patch: %.0f MB/s of patch text (goal >= %.0f) "
        "%s; first round %.0f MB/s; by processor time %.0f MB/s\n",
        mb / best, kReaderGoal, mb / best >= kReaderGoal ? "ok" : "MISSED", mb / first,
        mb / bestCpu);
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
struct Scratch {
    std::string path;
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "apply-bench-XXXXXX");
        if (!::mkdtemp(pattern.data())) Fail("mkdtemp failed");
        path = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fprintf(stderr, "Usage: apply_bench [TANDEL_CLI [XXD]]\n");
        return 2;
    }
    const std::string cli = argc >= 2 ? argv[1] : TANDEL_CLI;
    const std::string xxd = argc == 3 ? argv[2] : "xxd";
    try {
        Scratch scratch;
        // The runs' undo data goes to the scratch folder, not the user's.
        ::setenv("XDG_STATE_HOME", (scratch.path + "/state").c_str(), 1);
        MakeTarget(scratch.path + "/original.bin");
        std::mt19937_64 gen(20261215);

        // 1 million distinct 4-byte blocks at random places, in rising order as a scan gives them.
        std::vector<uint64_t> blocks;
        std::uniform_int_distribution<uint64_t> pick(0, kTargetSize / 4 - 1);
        while (blocks.size() < 1000000) {
            while (blocks.size() < 1000000) blocks.push_back(pick(gen));
            std::sort(blocks.begin(), blocks.end());
            blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
        }
        std::vector<Record> scattered;
        scattered.reserve(blocks.size());
        for (uint64_t b : blocks) scattered.push_back({b * 4, static_cast<uint32_t>(gen())});
        const Figures plain =
            Compare("1 M scattered records", scattered, scratch.path, cli, xxd, kScatteredGoal);
        // The same with recovery data: the target is compared with the patch before it is written.
        const Figures recovery = Compare("1 M scattered records with recovery data", scattered,
                                         scratch.path, cli, xxd, kScatteredGoal, true);
        RecoveryCost("1 M scattered records", plain, recovery);

        RoundTrip(scratch.path, cli, xxd, gen);

        // 4 million blocks, one after the other: 16 MiB from the middle of the target on.
        std::vector<Record> contiguous;
        contiguous.reserve(4u << 20);
        const uint64_t base = kTargetSize / 2;
        for (uint64_t i = 0; i < (4u << 20); ++i)
            contiguous.push_back({base + i * 4, static_cast<uint32_t>(gen())});
        const Figures region = Compare("4 M records, contiguous 16 MiB", contiguous, scratch.path,
                                       cli, xxd, kContiguousGoal);
        const Figures regionRecovery =
            Compare("4 M records, contiguous 16 MiB, with recovery data", contiguous, scratch.path,
                    cli, xxd, kContiguousGoal, true);
        RecoveryCost("4 M records, contiguous 16 MiB", region, regionRecovery);
        // The reader's figure is for the patch without recovery data, as before.
        WriteWhole(scratch.path + "/patch.TDP", TandelPatch(contiguous, false));
        ReaderSpeed(scratch.path, contiguous.size());
        // Last, since it writes whole copies of the target to the disk.
        PatchedCopy(scattered, scratch.path, cli);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "apply_bench: %s\n", e.what());
        return 1;
    }
}
