// Shared pieces of the fuzz targets: a scratch folder, whole-file reads and writes, a quiet host,
// and a plain model of how a patch line is taken apart.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Host.h"
#include "Messages.h"

namespace tandel::fuzz {

// Stops the fuzzer with a report: the input that got here is kept as a crash.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(condition)                               \
    do {                                                    \
        if (!(condition)) ::tandel::fuzz::Fail(#condition); \
    } while (0)

// A folder for the fuzz targets' files, on a memory file system when there is one; made once and
// removed when the fuzzer ends.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        struct stat st;
        std::string pattern = (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode))
                                  ? "/dev/shm/tandel-fuzz-XXXXXX"
                                  : "/tmp/tandel-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) Fail("mkdtemp");
        return pattern;
    }();
    static const bool removedAtExit = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return true;
    }();
    (void)removedAtExit;
    return folder;
}

// Replaces the file at path with the given bytes.
inline void PutFile(const std::string& path, const void* data, std::size_t n) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open for writing");
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put <= 0) Fail("write");
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    ::close(fd);
}

// The whole file at path.
inline std::vector<uint8_t> GetFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open for reading");
    uint8_t chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    ::close(fd);
    return bytes;
}

// A host that keeps the messages of one run and answers nothing.
class QuietHost : public Host {
  public:
    using Message = RunMessage;
    std::vector<Message> messages;

    void WarnSizesDiffer() override {
        messages.push_back({MessageType::Warning, msg::kSizeDiffers});
    }
    std::optional<std::string> PickFolder() override { return std::nullopt; }
    void ReportProgress(int64_t, int64_t) override {}
    void ProcessEvents() override {}
};

// The line texts of a patch, read the plain way: LF or CR LF ends a line, a CR not followed by LF
// is dropped, Ctrl-Z at the start of a line ends the file and inside a line ends the line's text
// (the rest up to the LF is skipped), a last line without a line end still counts.
inline std::vector<std::string> ModelLines(std::string_view file) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    const std::size_t n = file.size();
    while (i < n && file[i] != '\x1A') {
        std::string text;
        while (i < n) {
            const char c = file[i];
            if (c == '\n') {
                ++i;
                break;
            }
            if (c == '\r') {
                if (i + 1 < n && file[i + 1] == '\n') {
                    i += 2;
                    break;
                }
                ++i;  // a lone CR is dropped
                continue;
            }
            if (c == '\x1A') {
                const std::size_t lf = file.find('\n', i);
                i = lf == std::string_view::npos ? n : lf + 1;
                break;
            }
            text += c;
            ++i;
        }
        lines.push_back(std::move(text));
    }
    return lines;
}

// How one line of a patch reads, taken apart the plain way.
struct ModelRecord {
    enum Status { Ok, Invalid, NoRecoveryData } status = Invalid;
    uint64_t offset = 0;
    uint32_t value = 0;
    std::size_t dataLength = 0;
    uint32_t other = 0;  // the data field the run does not write, when it is a number
    std::size_t otherLength = 0;
    bool hasOther = false;
};

// Whether a line's record fits the first record of its patch: every data field a run reads has
// the first one's length (1 to 4 bytes), and when the first record carries the other field with
// that length every record must. The first record's values set the shape.
inline bool ModelFits(const ModelRecord& r, bool first, std::size_t& dataLength, bool& withOther) {
    if (first) {
        if (r.dataLength / 2 < 1 || r.dataLength / 2 > 4) return false;
        dataLength = r.dataLength;
        withOther = r.hasOther && r.otherLength == r.dataLength;
        return true;
    }
    return r.dataLength == dataLength &&
           (!withOther || (r.hasOther && r.otherLength == dataLength));
}

// A hexadecimal number of at least one digit of either case whose value fits maxDigits digits.
inline bool ModelHex(std::string_view text, int maxDigits, uint64_t& value) {
    if (text.empty()) return false;
    uint64_t v = 0;
    int significant = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        if (significant > 0 || d != 0) ++significant;
        if (significant > maxDigits) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    value = v;
    return true;
}

// The offset text comes before the first TAB; of the rest, a second TAB separates new data from
// old data; a line without a TAB is no record, a two-field line has no recovery data.
inline ModelRecord ModelParse(std::string_view line, bool recover) {
    ModelRecord r;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return r;
    const std::string_view offsetText = line.substr(0, tab);
    const std::string_view rest = line.substr(tab + 1);
    const std::size_t tab2 = rest.find('\t');
    std::string_view data, other;
    if (tab2 != std::string_view::npos) {
        data = recover ? rest.substr(tab2 + 1) : rest.substr(0, tab2);
        other = recover ? rest.substr(0, tab2) : rest.substr(tab2 + 1);
        uint64_t otherValue = 0;
        r.hasOther = ModelHex(other, 8, otherValue);
        r.other = r.hasOther ? static_cast<uint32_t>(otherValue) : 0;
        r.otherLength = r.hasOther ? other.size() : 0;
    } else if (recover) {
        r.status = ModelRecord::NoRecoveryData;
        return r;
    } else {
        data = rest;
    }
    uint64_t value = 0;
    if (!ModelHex(offsetText, 16, r.offset) || !ModelHex(data, 8, value)) return r;
    r.value = static_cast<uint32_t>(value);
    r.dataLength = data.size();
    r.status = ModelRecord::Ok;
    return r;
}

}  // namespace tandel::fuzz
