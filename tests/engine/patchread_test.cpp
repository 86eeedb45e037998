// Reading patch files: line ends, Ctrl-Z, fields and hexadecimal numbers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileIo.h"
#include "PatchRead.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::TempDir;
using test::WriteText;

// Buffer sizes that put line ends, CR LF pairs and Ctrl-Z on every side of a buffer boundary.
const std::size_t kBufferSizes[] = {1, 2, 3, 5, 64, LineReader::kDefaultBuffer};

std::vector<std::string> ReadLines(const std::string& path, std::size_t bufferSize) {
    File file = OpenForRead(path);
    LineReader reader(file, bufferSize);
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.Next(line)) lines.emplace_back(line);
    return lines;
}

struct LineCase {
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(LineReader, SplitsLinesAsTheFormatSays) {
    // \032 is Ctrl-Z.
    const std::vector<LineCase> cases = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},              // last line without a line end
        {"a\n\nb\n", {"a", "", "b"}},        // an empty line
        {"\n", {""}},                        // one empty line, no extra one after it
        {"\r\n\r\n", {"", ""}},              //
        {"a\rb\r\n", {"ab"}},                // a lone CR is dropped
        {"a\r\r\nb", {"a", "b"}},            // the first CR is lone, the second ends the line
        {"a\r", {"a"}},                      // a CR at the very end is dropped
        {"a\n\r", {"a", ""}},                // ... and still makes a last (empty) line
        {"\032", {}},                        // Ctrl-Z at the start ends the file
        {"a\n\032b\nc\n", {"a"}},            //
        {"a\r\n\032", {"a"}},                //
        {"ab\032cd\r\nef\n", {"ab", "ef"}},  // Ctrl-Z inside a line ends its text
        {"ab\032c\rd\032\ne", {"ab", "e"}},  // the rest up to LF is skipped, CR and Ctrl-Z too
        {"ab\032cd", {"ab"}},                // ... up to the end of the file
        {"\r\032b\nc", {"", "c"}},           // a dropped CR leaves the Ctrl-Z inside the line
        {std::string("a\tb\v\0c\n", 7), {std::string("a\tb\v\0c", 6)}},  // other bytes are text
    };
    TempDir dir;
    for (const LineCase& c : cases) {
        WriteText(dir / "p", c.bytes);
        for (std::size_t size : kBufferSizes)
            EXPECT_EQ(ReadLines(dir / "p", size), c.lines)
                << "bytes " << testing::PrintToString(c.bytes) << ", buffer " << size;
    }
}

TEST(LineReader, LinesHaveNoLengthLimit) {
    TempDir dir;
    const std::string longLine(3 * LineReader::kDefaultBuffer + 7, '7');
    WriteText(dir / "p", "1\r\n" + longLine + "\r\n2\n" + longLine);
    const std::vector<std::string> expected = {"1", longLine, "2", longLine};
    EXPECT_EQ(ReadLines(dir / "p", LineReader::kDefaultBuffer), expected);
    EXPECT_EQ(ReadLines(dir / "p", 4096), expected);
}

struct RecordCase {
    std::string line;
    bool recover;
    RecordStatus status;
    uint64_t offset = 0;
    uint32_t value = 0;
    std::size_t dataLength = 0;
};

const std::vector<RecordCase>& RecordCases() {
    using S = RecordStatus;
    static const std::vector<RecordCase> cases = {
        {"4\t44434241", false, S::Ok, 4, 0x44434241, 8},
        {"4\t44434241", true, S::NoRecoveryData},
        {"4\t44434241\t64636261", false, S::Ok, 4, 0x44434241, 8},
        {"4\t44434241\t64636261", true, S::Ok, 4, 0x64636261, 8},
        {"0\t00000000", false, S::Ok, 0, 0, 8},
        {"ff\tdeadBEEF", false, S::Ok, 0xFF, 0xDEADBEEF, 8},  // either case
        {"FFFFFFFF\tFFFFFFFF", false, S::Ok, 0xFFFFFFFF, 0xFFFFFFFF, 8},
        {"100000000\t00000001", false, S::Ok, 0x100000000, 1, 8},  // offsets beyond 32 bits
        {"FFFFFFFFFFFFFFFF\t1", false, S::Ok, 0xFFFFFFFFFFFFFFFF, 1, 1},
        {"0000000000000000004\t1", false, S::Ok, 4, 1, 1},  // leading zeros in any number
        {"4\t000000000041", false, S::Ok, 4, 0x41, 12},
        {"4\t41", false, S::Ok, 4, 0x41, 2},
        {"10000000000000000\t1", false, S::Invalid},  // more than 64 bits
        {"4\t100000000", false, S::Invalid},          // more than 32 bits
        {"4\t1\tFFFFFFFF0", true, S::Invalid},
        {"", false, S::Invalid},
        {"", true, S::Invalid},
        {"4", false, S::Invalid},  // no TAB
        {"4", true, S::Invalid},
        {"4\t", false, S::Invalid},  // an empty data text
        {"4\t", true, S::NoRecoveryData},
        {"4\t1\t", true, S::Invalid},
        {"\t1", false, S::Invalid},  // an empty offset text
        {" 4\t1", false, S::Invalid},
        {"4 \t1", false, S::Invalid},
        {"4\t 1", false, S::Invalid},
        {"4\t1 ", false, S::Invalid},
        {"+4\t1", false, S::Invalid},
        {"-4\t1", false, S::Invalid},
        {"$4\t1", false, S::Invalid},
        {"0x4\t1", false, S::Invalid},
        {"4\t0x1", false, S::Invalid},
        {"4\th", false, S::Invalid},
        {"g\t1", false, S::Invalid},
        {"4\t1\tzz", false, S::Ok, 4, 1, 1},  // the old data is not read without recovery
        {"4\tzz\t1", false, S::Invalid},
        {"4\tzz\t1", true, S::Ok, 4, 1, 1},
        {"4\t1\t2\t3", false, S::Ok, 4, 1, 1},  // the data text is the one field chosen ...
        {"4\t1\t2\t3", true, S::Invalid},       // ... here "2<TAB>3"
    };
    return cases;
}

void ExpectRecord(const RecordCase& c, RecordStatus status, const PatchRecord& r,
                  const std::string& how) {
    EXPECT_EQ(status, c.status) << how;
    if (status != RecordStatus::Ok || c.status != RecordStatus::Ok) return;
    EXPECT_EQ(r.offset, c.offset) << how;
    EXPECT_EQ(r.value, c.value) << how;
    EXPECT_EQ(r.dataLength, c.dataLength) << how;
}

TEST(PatchRecord, TakesLinesApartAndReadsTheirNumbers) {
    for (const RecordCase& c : RecordCases()) {
        PatchRecord r;
        ExpectRecord(c, ParseRecord(c.line, c.recover, r), r,
                     testing::PrintToString(c.line) + (c.recover ? " recover" : ""));
    }
}

// The reader's own fast path for whole lines must give the same answers as the general way.
TEST(PatchRecord, ReaderGivesTheSameRecordsWhateverTheBuffer) {
    TempDir dir;
    for (const RecordCase& c : RecordCases()) {
        for (const std::string end : {"\r\n", "\n", ""}) {
            // Without a line end the case is the last line; an empty last line is no line.
            const bool last = end.empty();
            if (last && c.line.empty()) continue;
            WriteText(dir / "p", c.line + end + (last ? "" : "0\t1\t2\r\n"));
            for (std::size_t size : kBufferSizes) {
                const std::string how = testing::PrintToString(c.line + end) +
                                        (c.recover ? " recover" : "") + ", buffer " +
                                        std::to_string(size);
                File file = OpenForRead(dir / "p");
                LineReader reader(file, size);
                PatchRecord r;
                RecordStatus status;
                ASSERT_TRUE(reader.NextRecord(c.recover, r, status)) << how;
                ExpectRecord(c, status, r, how);
                if (!last) {
                    ASSERT_TRUE(reader.NextRecord(c.recover, r, status)) << how;
                    EXPECT_EQ(status, RecordStatus::Ok) << how;
                    EXPECT_EQ(r.value, c.recover ? 2u : 1u) << how;
                }
                EXPECT_FALSE(reader.NextRecord(c.recover, r, status)) << how;

                // The same file read into a list at once.
                File again = OpenForRead(dir / "p");
                LineReader listReader(again, size);
                RecordList list;
                std::size_t firstLength = 0;
                status = listReader.AppendRecords(c.recover, list, firstLength);
                if (c.status != RecordStatus::Ok) {
                    EXPECT_EQ(status, c.status) << how;
                    EXPECT_TRUE(list.empty()) << how;
                    continue;
                }
                EXPECT_EQ(status, RecordStatus::Ok) << how;
                ASSERT_EQ(list.size(), last ? 1u : 2u) << how;
                EXPECT_EQ(list[0].Offset, c.offset) << how;
                EXPECT_EQ(list[0].NewData, c.value) << how;
                EXPECT_EQ(firstLength, c.dataLength) << how;
                if (!last) {
                    EXPECT_EQ(list[1].NewData, c.recover ? 2u : 1u) << how;
                }
            }
        }
    }
}

// Every byte value in every place of offsets of several lengths and of an 8-digit data text: the
// reader's own reading of whole lines, which checks and converts digits a word at a time, gives
// the answers of the general way, whose rules the cases above pin down.
TEST(PatchRecord, EveryByteInEveryDigitPlace) {
    std::vector<std::string> lines;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (c == '\n' || c == '\r' || c == '\x1A') continue;  // they end or change lines
        for (std::size_t length : {1, 7, 8, 9, 15, 16, 17}) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string offset = std::string("0123456789aBcDeF01").substr(0, length);
                if (at < length) offset[at] = c;
                lines.push_back(offset + (at == length ? std::string(1, c) : "") + "\tdeadBEEF");
            }
        }
        for (std::size_t at = 0; at <= 8; ++at) {
            std::string data = "01239abCDEF";
            data.resize(8);
            if (at < 8) data[at] = c;
            lines.push_back("4\t" + data + (at == 8 ? std::string(1, c) : "") + "\t8ab9CDEF");
        }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    TempDir dir;
    WriteText(dir / "p", text);
    for (bool recover : {false, true}) {
        File file = OpenForRead(dir / "p");
        LineReader reader(file);
        for (const std::string& line : lines) {
            const std::string how = testing::PrintToString(line) + (recover ? " recover" : "");
            PatchRecord expected, r;
            const RecordStatus want = ParseRecord(line, recover, expected);
            RecordStatus status;
            ASSERT_TRUE(reader.NextRecord(recover, r, status)) << how;
            ASSERT_EQ(status, want) << how;
            if (status != RecordStatus::Ok) continue;
            EXPECT_EQ(r.offset, expected.offset) << how;
            EXPECT_EQ(r.value, expected.value) << how;
            EXPECT_EQ(r.dataLength, expected.dataLength) << how;
        }
    }
}

}  // namespace
}  // namespace tandel
