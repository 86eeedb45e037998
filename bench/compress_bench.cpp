// The size of compressed patches beside xdelta3's, and the time a compressed patch costs to read.
//
// A real program (by default the largest libLLVM in the system's library folder; 64 MiB of it)
// is changed two ways: 1% of its 4-byte blocks, at random places, get random bytes; and one
// 8 MiB region is rewritten with random bytes. For each, `tandel-cli create` writes the patch
// plain, with zstd and with gzip, and `xdelta3 -e` writes its delta of the same pair; the sizes are
// printed, and the zstd patch's size against xdelta3's beside its goal (at most 2x for the
// scattered changes). Then `tandel-cli apply --no-undo` of each patch into a copy of the program,
// the best of a few interleaved rounds: the compressed patches' time against the plain one's.
//
// Usage: compress_bench [PROGRAM [FOLDER]] (FOLDER: the system's temporary folder)

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kSize = std::size_t{64} << 20;
constexpr std::size_t kRegion = std::size_t{8} << 20;
constexpr int kRounds = 5;
constexpr double kSizeGoal = 2.0;  // the scattered case's zstd patch against xdelta3's, at most

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

// Runs argv with its standard output into out (or nowhere) and its errors nowhere; the wall time,
// or a negative one when it did not exit with status 0.
double Run(const std::vector<std::string>& argv, const std::string& out = "") {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        const int to = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(to, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) Fail("waitpid failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

std::vector<unsigned char> ReadPart(const std::string& path, std::size_t n) {
    std::vector<unsigned char> bytes(n);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Fail("cannot open " + path);
    bytes.resize(std::fread(bytes.data(), 1, n, f));
    std::fclose(f);
    return bytes;
}

void Write(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        Fail("cannot write " + path);
}

// The largest libLLVM of the system's library folder; "" when there is none.
std::string LargestProgram() {
    std::string best;
    std::uintmax_t size = 0;
    std::error_code ec;
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("libLLVM", 0) != 0 || !e.is_regular_file(ec) || e.is_symlink(ec))
                continue;
            if (e.file_size(ec) > size) {
                size = e.file_size(ec);
                best = e.path().string();
            }
        }
    }
    return best;
}

double MiB(std::uintmax_t bytes) {
    return bytes / double(1 << 20);
}

// One pair: the patches' sizes beside xdelta3's; the time of applying each.
bool Pair(const std::string& what, const std::string& dir, const std::vector<unsigned char>& a,
          const std::vector<unsigned char>& b, bool goal, bool haveXdelta) {
    const std::string cli = TANDEL_CLI;
    const std::string orig = dir + "/orig.bin", mod = dir + "/mod.bin", target = dir + "/t.bin";
    Write(orig, a);
    Write(mod, b);
    struct Kind {
        const char* name;
        std::string path;
        std::uintmax_t size = 0;
        double best = 1e30;
    };
    std::vector<Kind> kinds = {
        {"plain", dir + "/p.TDP"}, {"zstd", dir + "/p.TDP.zst"}, {"gzip", dir + "/p.TDP.gz"}};
    for (Kind& k : kinds) {
        if (Run({cli, "create", "-q", orig, mod, "-o", k.path}) < 0) Fail("create failed");
        k.size = fs::file_size(k.path);
    }
    std::uintmax_t delta = 0;
    if (haveXdelta) {
        const std::string out = dir + "/p.xd3";
        if (Run({"xdelta3", "-e", "-f", "-s", orig, mod, out}) < 0) Fail("xdelta3 failed");
        delta = fs::file_size(out);
    }
    std::printf("%s\n  patch: plain %.2f MiB, zstd %.2f MiB, gzip %.2f MiB", what.c_str(),
                MiB(kinds[0].size), MiB(kinds[1].size), MiB(kinds[2].size));
    bool ok = true;
    if (delta > 0) {
        const double ratio = double(kinds[1].size) / double(delta);
        std::printf("; xdelta3 %.2f MiB: zstd %.2fx xdelta3's size", MiB(delta), ratio);
        if (goal) {
            ok = ratio <= kSizeGoal;
            std::printf(" (goal: at most %.1fx) %s", kSizeGoal, ok ? "ok" : "MISSED");
        }
    } else {
        std::printf("; xdelta3 not found: no comparison");
    }
    std::printf("\n");
    // The applications, interleaved, into the same target (written again and again).
    Write(target, a);
    for (int round = 0; round < kRounds; ++round) {
        for (Kind& k : kinds) {
            const double t = Run({cli, "apply", "-q", "--no-undo", target, k.path});
            if (t < 0) Fail(std::string("apply of the ") + k.name + " patch failed");
            k.best = std::min(k.best, t);
        }
    }
    if (ReadPart(target, b.size() + 1) != b) Fail("the applied target is not the modified file");
    std::printf("  apply --no-undo: plain %.3f s, zstd %.3f s (%.2fx), gzip %.3f s (%.2fx)\n",
                kinds[0].best, kinds[1].best, kinds[1].best / kinds[0].best, kinds[2].best,
                kinds[2].best / kinds[0].best);
    std::fflush(stdout);
    return ok;
}

}  // namespace

int main(int argc, char** argv) try {
    const std::string program = argc > 1 ? argv[1] : LargestProgram();
    if (program.empty()) Fail("no program to change found; name one");
    const std::string base = argc > 2 ? argv[2] : fs::temp_directory_path().string();
    std::string dir = base + "/tandel-compress-XXXXXX";
    if (!::mkdtemp(dir.data())) Fail("cannot make a folder in " + base);
    const bool haveXdelta = Run({"xdelta3", "-V"}) >= 0;

    const std::vector<unsigned char> original = ReadPart(program, kSize);
    std::printf("%s: %.1f MiB of it\n", program.c_str(), MiB(original.size()));
    std::mt19937_64 random(7);
    bool ok = true;

    std::vector<unsigned char> scattered = original;
    const std::size_t blocks = original.size() / 4;
    for (std::size_t n = 0; n < blocks / 100; ++n) {
        const std::size_t at = 4 * (random() % blocks);
        const uint64_t v = random();
        std::memcpy(&scattered[at], &v, 4);
    }
    ok = Pair("1% of the blocks changed at random places", dir, original, scattered, true,
              haveXdelta) &&
         ok;

    std::vector<unsigned char> region = original;
    const std::size_t from = std::min(original.size() / 4, original.size() - kRegion);
    for (std::size_t at = from; at + 8 <= from + kRegion && at + 8 <= region.size(); at += 8) {
        const uint64_t v = random();
        std::memcpy(&region[at], &v, 8);
    }
    ok = Pair("an 8 MiB region rewritten", dir, original, region, false, haveXdelta) && ok;

    fs::remove_all(dir);
    (void)ok;  // a missed goal is shown, not an error
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "compress_bench: %s\n", e.what());
    return 1;
}
