// Inspection: the record stream against the application run's own load, and the target window.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Apply.h"
#include "Inspect.h"
#include "TestSupport.h"

namespace tandel {
namespace {

using test::Bytes;
using test::RecordingHost;
using test::TempDir;

// Every patch the load accepts gives the same records, in the same order, when it is streamed:
// its offsets, the data field the load used and, with recovery data, the other field.
TEST(PatchStreaming, AgreesWithTheLoadOfAnApplicationRun) {
    const std::vector<std::string> patches = {
        "",
        "4\t44434241\t64636261\r\n10\t0000C3FF\t11111111\r\n",
        "4\t44434241\n10\t0000c3ff\n",
        "4\t4443\r4241\t6463\r6261\r\n8\t1\t2",
        "0\t1\t2\r\n\x1A"
        "8\t3\t4\r\n",
        "0\t1\t2\x1Ajunk\tjunk\r\n8\t3\t4\r\n",
        "00000004\t0044434241\t64636261\textra\r\n",
        "4\t44434241\tXYZ\r\n8\t1\t2\r\n",
        "4\tXYZ\t44434241\r\n",
        std::string(3 << 20, '0') + "4\t44434241\t64636261\r\n",
        "4\t44434241\r\n8\t1\t2\r\n",
        "4\t44434241\r\n\r\n",
    };
    TempDir dir;
    for (const std::string& text : patches) {
        test::WriteText(dir / "p.TDP", text);
        for (const bool recover : {false, true}) {
            SCOPED_TRACE(text.substr(0, 60) + (recover ? " (recover)" : ""));
            RecordingHost host;
            RunState state;
            LoadPatch(host, state, dir / "p.TDP", recover);
            if (state.ProceedFlag != 1) continue;
            const File file = OpenForRead(dir / "p.TDP");
            LineReader reader(file);
            RecordShape shape;
            std::size_t i = 0;
            const RecordStatus status =
                reader.ForEachRecord(recover, shape, [&](const PatchRecord& r) {
                    ASSERT_LT(i, state.DiffList.size());
                    const DiffRecord d = state.DiffList[i++];
                    EXPECT_EQ(r.offset, d.Offset);
                    EXPECT_EQ(r.value, d.NewData);
                    if (shape.withOther) {
                        EXPECT_EQ(r.other, d.OldData);
                    }
                });
            EXPECT_EQ(status, RecordStatus::Ok);
            EXPECT_EQ(shape.withOther, state.BothFieldsLoaded);
            EXPECT_EQ(static_cast<int>(shape.RecordLength()), state.RecordLength);
            EXPECT_EQ(i, state.DiffList.size());
        }
    }
}

// Reads at every place and at scattered ones, across the window's edges and the file's end.
TEST(TargetBytes, ReadsWhatTheFileHolds) {
    TempDir dir;
    const Bytes file = test::RandomBytes((3 << 20) + 7, 9);
    test::WriteFile(dir / "t", file);
    const File opened = OpenForRead(dir / "t");
    TargetBytes target(opened, file.size());
    ASSERT_EQ(target.size(), file.size());
    std::mt19937_64 random(5);
    std::vector<uint64_t> offsets;
    // Every offset once, forwards: each window's last bytes are read as a record that runs on
    // past it.
    for (uint64_t o = 0; o < file.size() + 8; ++o) offsets.push_back(o);
    for (int i = 0; i < 2000; ++i) offsets.push_back(random() % (file.size() + 8));
    for (uint64_t edge : {uint64_t{1} << 20, uint64_t{2} << 20, uint64_t{file.size()}})
        for (uint64_t d = 0; d < 6; ++d) offsets.push_back(edge - 3 + d);
    for (const uint64_t offset : offsets) {
        uint8_t bytes[4] = {};
        const std::size_t got = target.Read(offset, 4, bytes);
        const std::size_t want =
            offset >= file.size() ? 0 : std::min<uint64_t>(4, file.size() - offset);
        ASSERT_EQ(got, want) << offset;
        for (std::size_t i = 0; i < got; ++i) ASSERT_EQ(bytes[i], file[offset + i]) << offset;
    }
}

}  // namespace
}  // namespace tandel
