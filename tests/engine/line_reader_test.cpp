// Reading patch files: line ends, Ctrl-Z, fields and hexadecimal numbers; every kernel the
// processor has against the plain reading; a patch read in parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "FileIo.h"
#include "LineReader.h"
#include "PatchParts.h"
#include "PatchSource.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::TempDir;
using test::WriteText;

// The records of a list, in order.
std::vector<DiffRecord> RecordsOf(const RecordList& list) {
    std::vector<DiffRecord> records;
    list.ForEach([&](const DiffRecord& r) { records.push_back(r); });
    return records;
}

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
            // The line after it has data fields of its length.
            const std::size_t width = std::max<std::size_t>(c.dataLength, 1);
            const std::string zeros(width - 1, '0');
            WriteText(dir / "p",
                      c.line + end + (last ? "" : "0\t" + zeros + "1\t" + zeros + "2\r\n"));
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

                // The same file read into a list at once: a first record of more than 4 bytes
                // (or none) refuses the patch.
                File again = OpenForRead(dir / "p");
                LineReader listReader(again, size);
                RecordList list;
                RecordShape shape;
                status = listReader.AppendRecords(c.recover, shape, list);
                const std::size_t bytes = c.dataLength / 2;
                const RecordStatus want = c.status != RecordStatus::Ok ? c.status
                                          : bytes >= 1 && bytes <= 4   ? RecordStatus::Ok
                                                                       : RecordStatus::Invalid;
                if (want != RecordStatus::Ok) {
                    EXPECT_EQ(status, want) << how;
                    EXPECT_TRUE(list.empty()) << how;
                    EXPECT_EQ(listReader.Lines(), 1u) << how;
                    continue;
                }
                EXPECT_EQ(status, RecordStatus::Ok) << how;
                const std::vector<DiffRecord> records = RecordsOf(list);
                ASSERT_EQ(records.size(), last ? 1u : 2u) << how;
                EXPECT_EQ(records[0].Offset, c.offset) << how;
                EXPECT_EQ(records[0].NewData, c.value) << how;
                EXPECT_EQ(shape.dataLength, c.dataLength) << how;
                if (!last) {
                    EXPECT_EQ(records[1].NewData, c.recover ? 2u : 1u) << how;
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

// Lines of one length follow each other in most patches, and the reader reads them at that
// stride, with wider registers where the processor has them: a line of that same length with any
// byte in any place changed (to a digit, a letter past F, a TAB, a space, CR, LF, Ctrl-Z or a
// byte from 0x80 on) after many good ones (an even and an odd number), then good ones again,
// gives what reading one line at a time gives: the same records, status and line; with each of
// the ways of reading such lines that the processor has; lines with recovery data and without.
TEST(PatchRecord, LinesOfOneLengthReadAtTheirStride) {
    const std::string bytes = std::string("0aF/:@G`g\t \r\n\x1A") + "\x80\xFF";
    struct Case {
        int64_t begin, end;
        std::string how;
    };
    std::string text;
    std::vector<Case> cases;
    for (const bool withOther : {true, false}) {
        for (std::size_t digits : {1, 2, 7, 12, 13, 16}) {
            for (const std::string end : {"\r\n", "\n"}) {
                // Good line i, its fields taken from a wheel of digits of both cases at places of
                // their own, so that each line's numbers differ from its neighbours'.
                const auto good = [&](std::size_t i) {
                    const std::string wheel = "0123456789abcdefABCDEF0123456789abcdefABCDEF";
                    const auto digitsAt = [&](std::size_t at, std::size_t n) {
                        return wheel.substr(at % 22, n);
                    };
                    return digitsAt(i, digits) + "\t" + digitsAt(3 * i + 1, 8) +
                           (withOther ? "\t" + digitsAt(5 * i + 2, 8) : std::string()) + end;
                };
                for (std::size_t at = 0; at < good(0).size(); ++at) {
                    for (std::size_t k = 0; k < bytes.size(); ++k) {
                        std::string bad = good(at + k);
                        bad[at] = bytes[k];
                        const int64_t begin = static_cast<int64_t>(text.size());
                        for (std::size_t i = 0; i < 40 + k % 2; ++i) text += good(i);
                        text += bad;
                        for (std::size_t i = 0; i < 3; ++i) text += good(i + 7);
                        cases.push_back({begin, static_cast<int64_t>(text.size()),
                                         testing::PrintToString(bad)});
                    }
                }
            }
        }
    }
    TempDir dir;
    WriteText(dir / "p", text);
    const File file = OpenForRead(dir / "p");
    for (const LineKernel* kernel : LineKernels()) {
        if (!kernel->available()) continue;
        for (bool recover : {false, true}) {
            for (const Case& c : cases) {
                const std::string how = c.how + (recover ? " recover " : " ") + kernel->name;
                // One line at a time.
                LineReader lineByLine(file, c.begin, c.end);
                RecordShape wantShape;
                std::vector<DiffRecord> want;
                RecordStatus wantStatus = RecordStatus::Ok;
                PatchRecord r;
                while (lineByLine.NextRecordOfShape(recover, wantShape, r, wantStatus)) {
                    if (wantStatus != RecordStatus::Ok) break;
                    want.push_back({r.offset, r.value, wantShape.withOther ? r.other : 0});
                }
                // At the kernel's own pace.
                LineReader reader(file, c.begin, c.end);
                reader.UseKernel(*kernel);
                RecordShape shape;
                std::vector<DiffRecord> got;
                const RecordStatus status =
                    reader.ForEachBatch(recover, shape, [&](const RecordColumns& batch) {
                        for (std::size_t i = 0; i < batch.size; ++i) got.push_back(batch[i]);
                    });
                ASSERT_EQ(status, wantStatus) << how;
                EXPECT_EQ(reader.Lines(), lineByLine.Lines()) << how;
                ASSERT_EQ(got.size(), want.size()) << how;
                for (std::size_t i = 0; i < want.size(); ++i) {
                    ASSERT_EQ(got[i].Offset, want[i].Offset) << how << ", record " << i;
                    ASSERT_EQ(got[i].NewData, want[i].NewData) << how << ", record " << i;
                    ASSERT_EQ(got[i].OldData, want[i].OldData) << how << ", record " << i;
                }
            }
        }
    }
}

// What one way of reading a patch gave.
struct ReadResult {
    PatchReading reading;
    std::vector<DiffRecord> records;
};

void ExpectSameResult(const ReadResult& got, const ReadResult& want, const std::string& how) {
    EXPECT_EQ(got.reading.status, want.reading.status) << how;
    EXPECT_EQ(got.reading.line, want.reading.line) << how;
    EXPECT_EQ(got.reading.problem.fault, want.reading.problem.fault) << how;
    EXPECT_EQ(got.reading.shape.dataLength, want.reading.shape.dataLength) << how;
    EXPECT_EQ(got.reading.shape.withOther, want.reading.shape.withOther) << how;
    ASSERT_EQ(got.records.size(), want.records.size()) << how;
    for (std::size_t i = 0; i < want.records.size(); ++i) {
        ASSERT_EQ(got.records[i].Offset, want.records[i].Offset) << how << ", record " << i;
        ASSERT_EQ(got.records[i].NewData, want.records[i].NewData) << how << ", record " << i;
        ASSERT_EQ(got.records[i].OldData, want.records[i].OldData) << how << ", record " << i;
    }
}

// Reads the patch at path as a run does, held in parts of partBytes (at most parts of them) or
// in one, and the records it holds.
ReadResult ReadHeld(const std::string& path, bool recover, uint64_t partBytes, unsigned parts,
                    std::size_t memory = SIZE_MAX, bool* held = nullptr) {
    test::RecordingHost host;
    const File file = OpenForRead(path);
    PatchReadingPlan plan;
    plan.recover = recover;
    plan.memory = memory;
    plan.partBytes = partBytes;
    plan.maxParts = parts;
    RecordList list;
    const auto source = ReadPatch(host, file, plan, list);
    ReadResult result{source->reading(), {}};
    if (held) *held = source->held();
    if (source->usable())
        source->ForEachBatch(
            [&](const RecordColumns& batch) {
                for (std::size_t i = 0; i < batch.size; ++i) result.records.push_back(batch[i]);
            },
            [](uint64_t) {});
    return result;
}

// A patch text of mostly valid records of one shape with, now and then, each kind of line that
// ends or changes the reading: lines that are not records, lines with fewer fields or data of
// another length, Ctrl-Z at the start of a line and inside one, lone CRs, lines without any line
// end at the end of the text.
std::string RandomPatchText(std::mt19937& gen) {
    std::uniform_int_distribution<int> lines(1, 120), pick(0, 399), hex(0, 15);
    const char* const digits = "0123456789abcdefABCDEF";
    auto number = [&](int length) {
        std::string text;
        for (int i = 0; i < length; ++i) text += digits[hex(gen) + (i % 3 == 0 ? 6 : 0)];
        return text;
    };
    const int length = 2 + hex(gen) % 7;
    const bool recovery = hex(gen) % 2 == 0;
    std::string text;
    const int n = lines(gen);
    for (int i = 0; i < n; ++i) {
        const int kind = pick(gen);
        std::string line = number(1 + hex(gen) % 12) + "\t" + number(length);
        if (recovery != (kind == 6)) line += "\t" + number(length);
        if (kind == 0) line = "not a record";
        if (kind == 1) line = "";
        if (kind == 2) line = "\x1A" + line;
        if (kind == 3) line.insert(line.size() / 2, "\x1A");
        if (kind == 4) line.insert(line.size() / 2, "\r");
        if (kind == 5) line = "12\tZZ";
        if (kind == 7) line = number(3) + "\t" + number(length + 1);
        text += line + (kind % 2 == 0 ? "\r\n" : "\n");
    }
    if (pick(gen) % 4 == 0) text += number(3) + "\t" + number(length);  // no line end
    return text;
}

// Reading a patch in parts by several threads gives what one reader gives: the same records in
// the same order, the same status, shape and refusing line, wherever the cuts fall relative to
// the first line that ends the reading, to Ctrl-Z and to CR LF pairs.
TEST(PatchParts, GiveWhatOneReaderGives) {
    TempDir dir;
    std::mt19937 gen(20261215);
    std::vector<std::string> texts;
    for (int i = 0; i < test::RandomCases(400); ++i) texts.push_back(RandomPatchText(gen));
    // A line longer than the search for a cut reaches: the cut moves past it or is left out.
    const std::string longLine = std::string(200000, '0') + "1\t61626364\r\n";
    texts.push_back("4\t1\t2\r\n" + longLine + "8\t3\t4\r\n");
    texts.push_back(longLine + longLine + "\x1A" + longLine);
    for (std::size_t t = 0; t < texts.size(); ++t) {
        WriteText(dir / "p", texts[t]);
        for (bool recover : {false, true}) {
            File one = OpenForRead(dir / "p");
            LineReader reader(one);
            RecordList oneList;
            ReadResult want;
            want.reading.status = reader.AppendRecords(recover, want.reading.shape, oneList);
            if (want.reading.status != RecordStatus::Ok) {
                want.reading.line = reader.Lines();
                want.reading.problem = reader.Problem();
            } else {
                want.records = RecordsOf(oneList);
            }
            for (unsigned parts : {1u, 2u, 3u, 5u, 8u}) {
                const std::string how = "text " + std::to_string(t) + (recover ? " recover" : "") +
                                        ", " + std::to_string(parts) + " parts";
                ExpectSameResult(ReadHeld(dir / "p", recover, 1, parts), want, how);
            }
        }
    }
}

// The CR and LF bytes of a stretch of a patch, counted as a plain count does, wherever the
// stretch begins and ends, however many there are in a row; a stretch past the file's end
// cannot be counted.
TEST(PatchParts, CountTheirLineEndsAsAPlainCount) {
    TempDir dir;
    std::mt19937 gen(20270104);
    std::string text;
    // Stretches of text with line ends, and long runs of CR alone and of LF alone: more than a
    // counter of one byte takes.
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
    while (text.size() < 700000) {
        const int kind = pick(gen);
        if (kind == 0) {
            text += std::string(5000, '\r');
        } else if (kind == 1) {
            text += std::string(9000, '\n');
        } else {
            for (int i = 0; i < 3000; ++i)
                text += static_cast<char>(byte(gen) % 4 == 0 ? "\r\n\t0"[byte(gen) % 4]
                                                             : static_cast<char>(byte(gen)));
        }
    }
    WriteText(dir / "p", text);
    const File file = OpenForRead(dir / "p");
    std::uniform_int_distribution<std::size_t> at(0, text.size());
    for (int i = 0; i < 200; ++i) {
        std::size_t begin = at(gen), end = at(gen);
        if (begin > end) std::swap(begin, end);
        if (i == 0) begin = 0, end = text.size();
        if (i == 1) begin = 17, end = 17 + 15;  // shorter than one register
        LineEnds ends;
        ASSERT_TRUE(
            CountLineEnds(file, static_cast<int64_t>(begin), static_cast<int64_t>(end), ends));
        const auto from = text.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto to = text.begin() + static_cast<std::ptrdiff_t>(end);
        EXPECT_EQ(ends.cr, static_cast<uint64_t>(std::count(from, to, '\r')))
            << begin << " to " << end;
        EXPECT_EQ(ends.lf, static_cast<uint64_t>(std::count(from, to, '\n')))
            << begin << " to " << end;
    }
    LineEnds ends;
    EXPECT_FALSE(CountLineEnds(file, 10, static_cast<int64_t>(text.size()) + 10, ends));
}

// Records that would take more memory than a run may hold are not held: the patch is read twice
// instead, by one reader or in parts, and gives the same records. With room enough, they are
// held.
TEST(PatchParts, RecordsPastTheirMemoryAreReadTwice) {
    TempDir dir;
    std::string text;
    char line[32];
    for (unsigned at = 0; at < 1600000; at += 8) {  // 200000 records apart: 16 bytes each
        std::snprintf(line, sizeof line, "%X\t%08X\r\n", at, at * 7);
        text += line;
    }
    WriteText(dir / "p", text);
    for (const unsigned parts : {1u, 2u, 5u}) {
        for (const std::size_t memory :
             {std::size_t{0}, std::size_t{1} << 20, std::size_t{3} << 20, std::size_t{64} << 20}) {
            SCOPED_TRACE(std::to_string(parts) + " parts, memory " + std::to_string(memory));
            bool held = false;
            const ReadResult got = ReadHeld(dir / "p", false, 1, parts, memory, &held);
            EXPECT_EQ(held, memory >= (std::size_t{64} << 20));
            EXPECT_EQ(got.reading.status, RecordStatus::Ok);
            ASSERT_EQ(got.records.size(), 200000u);
            EXPECT_EQ(got.records.back().Offset, 1599992u);
            EXPECT_EQ(got.records.back().NewData, 1599992u * 7);
        }
    }
}

}  // namespace
}  // namespace tandel
