/*
 * Checks the CRC-32 code against fixed values and against zlib's crc32, first on memory buffers
 * and then on files. Crc32Update and Crc32UpdateVia work on the raw running value, so callers here
 * start from 0xFFFFFFFF and invert the final result themselves. FileCrc32 gives the finished
 * number and FileCrcText its hexadecimal text. Failures to open or read a file are expected as
 * IoError exceptions.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include "CRCunit.h"
#include "EventPacer.h"
#include "RunError.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::RandomBytes;

TEST(Crc32, CheckValues) {
    BuildCrc32Table();
    struct Case {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Crc32Update(0xFFFFFFFFu, c.text.data(), c.text.size()) ^ 0xFFFFFFFFu, c.crc)
            << c.text;
}

TEST(Crc32, AbsentBufferOrZeroLengthLeavesCrcUnchanged) {
    EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 10), 0x12345678u);
    EXPECT_EQ(Crc32Update(0x12345678u, "x", 0), 0x12345678u);
}

// Every implementation this processor has (eight bytes a step, carry-less multiply with 128-
// and 256-bit registers) against zlib on every length and alignment around their thresholds.
TEST(Crc32, MatchesZlibOnAllPathsLengthsAndAlignments) {
    Bytes data = RandomBytes(4096 + 64, 7);
    for (CrcPath path : {CrcPath::Portable, CrcPath::Clmul, CrcPath::Vclmul}) {
        // A path the processor lacks is skipped without failing, so a pass covers only the paths
        // available on the machine running it.
        if (!CrcPathAvailable(path)) continue;
        // Offsets are 0, 3, 6, 9, 12 and 15; the furthest read ends at 15 + 1100 = 1115, well
        // inside the 4160 bytes.
        for (std::size_t offset = 0; offset < 16; offset += 3) {
            for (std::size_t len = 0; len <= 1100; ++len) {
                uint32_t ours =
                    Crc32UpdateVia(path, 0xFFFFFFFFu, data.data() + offset, len) ^ 0xFFFFFFFFu;
                // zlib inverts the value on entry and exit itself, so it starts from 0 where our
                // call needs both inversions written out.
                uint32_t ref = static_cast<uint32_t>(crc32(0L, data.data() + offset, len));
                ASSERT_EQ(ours, ref) << "path " << static_cast<int>(path) << " offset " << offset
                                     << " length " << len;
            }
        }
    }
    // Chained updates equal one update over the whole buffer.
    uint32_t whole = Crc32Update(0xFFFFFFFFu, data.data(), data.size());
    uint32_t parts = 0xFFFFFFFFu;
    // Piece sizes run 1, 4, 13, 40, 121, 364, 75 and so on. The + 1 keeps every step between 1 and
    // 509, so the loop always advances, and at moves by the old step before the new one is
    // computed. std::min trims the last piece to the buffer's end.
    for (std::size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 509 + 1)
        parts = Crc32Update(parts, data.data() + at, std::min(step, data.size() - at));
    EXPECT_EQ(parts, whole);
}

TEST(FileCrc, WholeFilesAndText) {
    test::TempDir dir;
    test::RecordingHost host;
    RunState state;
    EventPacer pacer(host, state);
    Bytes big = RandomBytes(3 * 256 * 1024 + 17, 11);  // several read buffers and a tail
    test::WriteFile(dir / "big", big);
    test::WriteFile(dir / "empty", {});
    test::WriteText(dir / "digits", "123456789");
    EXPECT_EQ(FileCrc32(dir / "big"), static_cast<uint32_t>(crc32(0L, big.data(), big.size())));
    // A zero CRC still yields one digit, not an empty text.
    EXPECT_EQ(FileCrcText(dir / "empty", pacer), "0");
    EXPECT_EQ(FileCrcText(dir / "digits", pacer), "CBF43926");
    EXPECT_EQ(host.eventCalls, 2);  // once at the start of each pass
}

TEST(FileCrc, LeadingZerosAreDropped) {
    // The text is upper-case hexadecimal without leading zeros.
    test::TempDir dir;
    test::RecordingHost host;
    RunState state;
    EventPacer pacer(host, state);
    // The loop index seeds the data, so a failure repeats; about one CRC in sixteen starts with a
    // zero digit, which gives some 19 useful cases in 300.
    for (int i = 0; i < 300; ++i) {
        Bytes b = RandomBytes(5, static_cast<uint32_t>(i));
        test::WriteFile(dir / "f", b);
        uint32_t crc = static_cast<uint32_t>(crc32(0L, b.data(), b.size()));
        char expected[16];
        std::snprintf(expected, sizeof expected, "%X", crc);
        ASSERT_EQ(FileCrcText(dir / "f", pacer), expected);
    }
}

TEST(FileCrc, MissingAndUnreadableFilesGiveRunTimeErrors) {
    test::TempDir dir;
    try {
        FileCrc32(dir / "missing");
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 2);
        EXPECT_STREQ(e.what(), "File not found");
    }
    try {
        // A missing parent folder must give the same text as a missing file.
        FileCrc32(dir / "missing/x");
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    try {
        FileCrc32(dir.path());  // a folder cannot be read as a file
        FAIL() << "no error";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "File access denied");
    }
}

}  // namespace
}  // namespace tandel
