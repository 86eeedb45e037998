// Where Windows differs: names in any script, the wide command line, sharing, the read-only
// attribute, files past 4 GiB, standard output in binary, file identity, the replacement's
// temporary and the error codes.
#include <windows.h>
// After windows.h, which it needs.
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../cli/CliSupport.h"
#include "FileIo.h"
#include "Paths.h"
#include "RunError.h"
#include "TestSupport.h"
#include "platform/Errors.h"

namespace tandel::test {
namespace {

// Converts UTF-8 to the UTF-16 that the W functions take. The first call, given no buffer, only
// counts the units and the second fills them: the five bytes C3 A4 E2 82 AC give n = 2. The length
// is passed, so no terminating zero is counted; an empty text gives n = 0 and an empty result.
std::wstring Wide(const std::string& text) {
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// Writes and reads files through the engine's layer, which takes UTF-8 names.
void Put(const std::string& path, const Bytes& bytes) {
    File file = CreateForWrite(path);
    WriteAll(file, bytes.data(), bytes.size());
    file.Close();
}

Bytes Get(const std::string& path) {
    const File file = OpenForRead(path);
    // The size only sets how much to ask for; the vector is then cut to the count ReadUpTo
    // delivered, so a short read leaves no stray zeros at the end.
    Bytes bytes(static_cast<std::size_t>(SizeOf(file)));
    bytes.resize(ReadUpTo(file, bytes.data(), bytes.size()));
    return bytes;
}

// A path with backslashes only.
std::string Backslashed(std::string path) {
    // Working byte by byte is enough for UTF-8: the bytes of a longer character are all 0x80 or
    // above, so none can be taken for a slash.
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The names in the folder that start with prefix.
std::vector<std::string> NamesStartingWith(const std::string& folder, const std::wstring& prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((Wide(folder) + L"\\*").c_str(), &found);
    // A search that cannot start gives an empty list, the same answer as a folder without a match.
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name.rfind(prefix, 0) == 0) names.push_back(std::string(name.begin(), name.end()));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return names;
}

// An original and a modified file that differ in a few blocks.
struct Pair {
    Bytes original, modified;
};

Pair SomeChanges() {
    Pair pair{RandomBytes(5000, 7), {}};
    pair.modified = pair.original;
    // With 5000 bytes this changes positions 3, 616, 1229 and so on to 4907, nine in all. XOR with
    // a value other than zero changes each one for certain, and the length stays the same.
    for (std::size_t at = 3; at < pair.modified.size(); at += 613) pair.modified[at] ^= 0x5A;
    return pair;
}

TEST(Windows, ARoundTripWithNamesInAnyScriptAndBackslashedPaths) {
    TempDir dir;
    const Pair pair = SomeChanges();
    // Characters of two, three and four UTF-8 bytes. The last lies past U+FFFF and takes two
    // UTF-16 units, so a conversion that counts one unit per character fails here.
    const std::string name = "Ziel-\xC3\xA4\xE2\x82\xAC-\xE6\x97\xA5\xF0\x9F\x98\x80.bin";
    const std::string target = Backslashed(dir / name);
    Put(target, pair.original);
    Put(dir / "original.bin", pair.original);
    Put(dir / "modified.bin", pair.modified);

    // The same patch from the plain and the unusual name, also on standard output.
    ASSERT_EQ(RunCli({"create", "--recovery", "original.bin", "modified.bin"}, dir.path()).status,
              0);
    // Both inputs and the output are absolute paths with backslashes here, while the run before
    // used plain names from inside the folder and let the output default to original.bin.TDP.
    // Equal bytes below mean the patch does not depend on how its files were named.
    const CliResult unusual =
        RunCli({"create", "--recovery", target, Backslashed(dir / "modified.bin"), "-o",
                Backslashed(dir / "unusual.TDP")},
               "");
    ASSERT_EQ(unusual.status, 0) << unusual.err;
    const CliResult toStdout =
        RunCli({"create", "--recovery", name, "modified.bin", "-o", "-"}, dir.path());
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    const Bytes patch = Get(dir / "original.bin.TDP");
    EXPECT_EQ(Get(dir / "unusual.TDP"), patch);
    // Byte for byte: every line ends in one CR LF, none in CR CR LF.
    EXPECT_EQ(Bytes(toStdout.out.begin(), toStdout.out.end()), patch);
    EXPECT_EQ(toStdout.out.find("\r\r\n"), std::string::npos);
    // Without this check the one above would also pass for an output that had no line ends at all.
    EXPECT_NE(toStdout.out.find("\r\n"), std::string::npos);

    const CliResult shown = RunCli({"show", "original.bin.TDP", name}, dir.path());
    EXPECT_EQ(shown.status, 0) << shown.err;
    const CliResult checked = RunCli({"check", target, Backslashed(dir / "unusual.TDP")}, "");
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("unpatched"), std::string::npos) << checked.out;

    const CliResult applied = RunCli({"apply", "--verify", name, "unusual.TDP"}, dir.path());
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(Get(target), pair.modified);
    const CliResult recovered = RunCli({"apply", "--recover", target, "unusual.TDP"}, dir.path());
    EXPECT_EQ(recovered.status, 0) << recovered.err;
    EXPECT_EQ(Get(target), pair.original);
    // A name on the console or in a message keeps its letters.
    const CliResult missing = RunCli({"check", "nicht-da-\xC3\xA4.bin", "unusual.TDP"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tandel-cli: nicht-da-\xC3\xA4.bin: No such file or directory\n");
}

TEST(Windows, AFileInUseElsewhereIsRefusedAndATargetIsNotWrittenByOthersDuringARun) {
    TempDir dir;
    const Pair pair = SomeChanges();
    Put(dir / "t.bin", pair.original);
    Put(dir / "m.bin", pair.modified);
    ASSERT_EQ(RunCli({"create", "t.bin", "m.bin", "-o", "p.TDP"}, dir.path()).status, 0);
    {
        // Another program holds the target without letting anyone in.
        HANDLE held = ::CreateFileW(Wide(dir / "t.bin").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        // The handle is held for the whole run and closed before the checks, since Get below has
        // to open the same file and a share mode of 0 would refuse it.
        const CliResult r = RunCli({"apply", "t.bin", "p.TDP"}, dir.path());
        ::CloseHandle(held);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tandel-cli: t.bin: Used by another process\n");
        EXPECT_EQ(Get(dir / "t.bin"), pair.original);
    }
    // While a run updates a target others may read it, but not write or remove it.
    const File updated = OpenForUpdate(dir / "t.bin");
    // A new handle must also share the access that handles already open have. The update handle
    // may write, so a reader that did not share writing would be refused by its own share mode,
    // whatever the update handle allows.
    HANDLE reader = ::CreateFileW(Wide(dir / "t.bin").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    ::CloseHandle(reader);
    HANDLE writer = ::CreateFileW(Wide(dir / "t.bin").c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    // Both the reader and any writer are closed by now, so only the update handle can stand in the
    // way: it does not share deletion.
    EXPECT_FALSE(::DeleteFileW(Wide(dir / "t.bin").c_str()));
    // The run's own reading of the target it updates is let in.
    EXPECT_NO_THROW(OpenForRead(dir / "t.bin"));
}

// A run reads an input that no one writes meanwhile: an input another program is writing is
// refused, and while a run reads one others may read it but neither write nor remove it. The
// run's own writers are let in: a patch from standard input goes through a temporary copy that
// the run holds for writing and reads by name.
TEST(Windows, AnInputIsReadOnlyWhileNoOneWritesIt) {
    TempDir dir;
    const Pair pair = SomeChanges();
    Put(dir / "t.bin", pair.original);
    Put(dir / "m.bin", pair.modified);
    {
        HANDLE writer = ::CreateFileW(Wide(dir / "m.bin").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        const CliResult r = RunCli({"create", "t.bin", "m.bin", "-o", "p.TDP"}, dir.path());
        try {
            const File read = OpenForRead(dir / "m.bin");
            ADD_FAILURE() << "a file another program writes was opened for reading";
        } catch (const IoError& e) {
            // The run-time's text, as for any refused access.
            EXPECT_STREQ(e.what(), "File access denied");
            // The text alone does not tell this case from a plain access denial, which reads the
            // same; the system's code does.
            EXPECT_EQ(e.error(), static_cast<int>(ERROR_SHARING_VIOLATION));
        }
        ::CloseHandle(writer);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tandel-cli: m.bin: Used by another process\n");
        EXPECT_TRUE(NamesStartingWith(dir.path(), L"p.TDP").empty());
    }
    {
        // The file stays open to the end of this block, so each open below is tried against its
        // share mode. The writer shares everything itself and can be refused only by what
        // OpenForRead does not share.
        const File read = OpenForRead(dir / "m.bin");
        HANDLE writer = ::CreateFileW(Wide(dir / "m.bin").c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        EXPECT_FALSE(::DeleteFileW(Wide(dir / "m.bin").c_str()));
        // This reader shares reading alone, so it would be refused if OpenForRead had asked for
        // write or delete access.
        HANDLE reader = ::CreateFileW(Wide(dir / "m.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
        // Another reader of this program is let in too.
        EXPECT_NO_THROW(OpenForRead(dir / "m.bin"));
    }
    ASSERT_EQ(RunCli({"create", "t.bin", "m.bin", "-o", "p.TDP"}, dir.path()).status, 0);
    const CliResult fromInput = RunCli({"apply", "t.bin", "-"}, dir.path(), dir / "p.TDP");
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_EQ(Get(dir / "t.bin"), pair.modified);
}

TEST(Windows, TheReadOnlyAttributeRefusesATargetAndAPatchToReplace) {
    TempDir dir;
    const Pair pair = SomeChanges();
    Put(dir / "t.bin", pair.original);
    Put(dir / "m.bin", pair.modified);
    ASSERT_EQ(RunCli({"create", "t.bin", "m.bin", "-o", "p.TDP"}, dir.path()).status, 0);
    Put(dir / "old.TDP", {'o', 'l', 'd'});
    for (const char* name : {"t.bin", "old.TDP"})
        ASSERT_TRUE(::SetFileAttributesW(Wide(dir / name).c_str(), FILE_ATTRIBUTE_READONLY));

    const CliResult apply = RunCli({"apply", "t.bin", "p.TDP"}, dir.path());
    EXPECT_EQ(apply.status, 1);
    EXPECT_EQ(apply.err, "tandel-cli: t.bin: Permission denied\n");
    EXPECT_EQ(Get(dir / "t.bin"), pair.original);
    const CliResult create = RunCli({"create", "t.bin", "m.bin", "-o", "old.TDP"}, dir.path());
    EXPECT_EQ(create.status, 1);
    EXPECT_EQ(create.err, "tandel-cli: old.TDP: Permission denied\n");
    EXPECT_EQ(Get(dir / "old.TDP"), (Bytes{'o', 'l', 'd'}));
    try {
        // The constructor itself has to refuse, before any new bytes are written; reaching the
        // next line is the failure.
        ReplacementFile replacement(dir / "old.TDP");
        ADD_FAILURE() << "a read-only file was taken for replacement";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "File access denied");
    }
    EXPECT_TRUE(NamesStartingWith(dir.path(), L".old.TDP.part-").empty());
    // Windows does not delete a read-only file, so the attribute left on could keep the folder
    // from being removed.
    for (const char* name : {"t.bin", "old.TDP"})
        ::SetFileAttributesW(Wide(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Windows, PositionsAndSizesPastFourGibibytes) {
    TempDir dir;
    const std::string path = dir / "large.bin";
    // Both numbers need more than 32 bits. Cut to the low half, size would be 1073741827 and
    // beyond would be 4093, so a lost high half shows in the sizes and bytes checked below.
    const int64_t size = (int64_t{5} << 30) + 3;
    const int64_t beyond = (int64_t{4} << 30) + 4093;
    {
        // The file is marked sparse while it is still empty, before it grows. The result is not
        // looked at: without sparse support the test goes on with an ordinary file.
        File file = CreateForWrite(path);
        // Sparse, where the file system can: the space is not taken.
        DWORD returned;
        ::DeviceIoControl(file.native(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                          nullptr);
        file.Close();
    }
    const File file = OpenForUpdate(path);
    TruncateTo(file, size);
    EXPECT_EQ(SizeOf(file), size);
    const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x42};
    PwriteAll(file, bytes, sizeof bytes, beyond);
    EXPECT_EQ(PositionOf(file), 0);  // a positioned write leaves the position where it was
    uint8_t back[8] = {};
    // Starts one byte before the five written and ends two bytes after them, so a write that
    // landed off by one would show.
    EXPECT_EQ(PreadUpTo(file, back, 8, beyond - 1), 8u);
    EXPECT_EQ(Bytes(back, back + 8), (Bytes{0, 0xDE, 0xAD, 0xBE, 0xEF, 0x42, 0, 0}));
    // Only two bytes are left from size - 2, so a read of 8 stops at the end of the file with a
    // count of 2 and no error.
    EXPECT_EQ(PreadUpTo(file, back, 8, size - 2), 2u);
    FileInfo info;
    int error = 0;
    ASSERT_TRUE(InfoAt(path, info, error));
    EXPECT_EQ(info.kind, FileInfo::Kind::Regular);
    EXPECT_EQ(info.size, size);
}

TEST(Windows, SameFileTellsFilesApartAndKnowsOtherSpellings) {
    TempDir dir;
    // The two files hold the same byte, so contents cannot decide: it is the file itself that
    // counts.
    Put(dir / "a.bin", {1});
    Put(dir / "b.bin", {1});
    EXPECT_FALSE(SameFile(dir / "a.bin", dir / "b.bin"));
    // Windows file names usually ignore case, so A.BIN leads to a.bin; a plain comparison of the
    // path texts would miss it.
    EXPECT_TRUE(SameFile(dir / "a.bin", Backslashed(dir / "A.BIN")));
    EXPECT_TRUE(SameFile(dir / "a.bin", dir.path() + "\\.\\a.bin"));
    EXPECT_FALSE(SameFile(dir / "a.bin", dir / "missing.bin"));
}

TEST(Windows, TheReplacementsTemporaryGoesWithoutACommitAndTheFinalFileIsReplaced) {
    TempDir dir;
    Put(dir / "p.TDP", {'o', 'l', 'd'});
    {
        // The block ends without Commit, so the destructor has to remove the temporary and leave
        // p.TDP as it was.
        ReplacementFile replacement(dir / "p.TDP");
        WriteAll(replacement.file(), "new", 3);
        EXPECT_EQ(NamesStartingWith(dir.path(), L".p.TDP.part-").size(), 1u);
    }
    EXPECT_TRUE(NamesStartingWith(dir.path(), L".p.TDP.part-").empty());
    EXPECT_EQ(Get(dir / "p.TDP"), (Bytes{'o', 'l', 'd'}));
    {
        ReplacementFile replacement(dir / "p.TDP");
        WriteAll(replacement.file(), "new", 3);
        replacement.Commit();
    }
    EXPECT_TRUE(NamesStartingWith(dir.path(), L".p.TDP.part-").empty());
    EXPECT_EQ(Get(dir / "p.TDP"), (Bytes{'n', 'e', 'w'}));
}

TEST(Windows, AKilledRunLeavesNoTemporary) {
    TempDir dir;
    // A patch that takes a while: a large file with a change in every block.
    Bytes original(std::size_t{48} << 20, 0), modified(original.size(), 1);
    Put(dir / "o.bin", original);
    Put(dir / "m.bin", modified);
    const std::wstring exe = Wide(TANDEL_CLI);
    // CreateProcessW may write into the command line it is given, so it gets a buffer that can be
    // changed. The program is named by exe; the first word here only fills argv[0].
    std::wstring line = L"tandel-cli create o.bin m.bin -q";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 Wide(dir.path()).c_str(), &startup, &process));
    // Killed once its temporary is there.
    for (int wait = 0; wait < 2000 && NamesStartingWith(dir.path(), L".o.bin.TDP.part-").empty();
         ++wait)
        ::Sleep(5);
    // The loop above also ends after 2000 waits of 5 ms, about 10 seconds, so whether the
    // temporary is there is asked again, and before the kill.
    const bool seen = !NamesStartingWith(dir.path(), L".o.bin.TDP.part-").empty();
    ::TerminateProcess(process.hProcess, 9);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    // Skips only after the process has ended and its handles are closed, since GTEST_SKIP leaves
    // the function at once.
    if (!seen) GTEST_SKIP() << "the run ended before its temporary was seen";
    // TerminateProcess runs no destructors, so the removal cannot come from ReplacementFile's
    // destructor. It is given up to 200 waits of 10 ms, about 2 seconds, to show.
    for (int wait = 0; wait < 200 && !NamesStartingWith(dir.path(), L".o.bin.TDP.part-").empty();
         ++wait)
        ::Sleep(10);
    EXPECT_TRUE(NamesStartingWith(dir.path(), L".o.bin.TDP.part-").empty());
    EXPECT_FALSE(Exists(dir / "o.bin.TDP"));
}

// Writes bytes to a file whose path may pass 259 characters, through the long form of the
// path, which the runs themselves never use.
void PutLong(const std::string& path, const Bytes& bytes) {
    // The prefix lifts the limit of 259 characters, but such a path is taken as it stands: it must
    // be absolute and have backslashes only, so callers build it from a Backslashed path.
    HANDLE file = ::CreateFileW((L"\\\\?\\" + Wide(path)).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
    ::CloseHandle(file);
}

// A run given a path longer than 259 characters ends with its error before it opens anything,
// whichever of its paths that is, and writes nothing.
TEST(Windows, PathsLongerThanTheSystemTakesAreRefused) {
    TempDir dir;
    std::string deep = Backslashed(dir.path());
    // Each round adds 61 characters and makes one folder, as CreateDirectoryW makes only the last
    // part of a path. From 40 characters the lengths go 101, 162, 223, 284 and 345, where the loop
    // ends. A single part of 60 is well within the limit for a name, so only the whole path is too
    // long.
    while (deep.size() <= 300) {
        deep += "\\" + std::string(60, 'd');
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + Wide(deep)).c_str(), nullptr));
    }
    const Pair pair = SomeChanges();
    Put(dir / "t.bin", pair.original);
    Put(dir / "m.bin", pair.modified);
    ASSERT_EQ(RunCli({"create", "t.bin", "m.bin", "-o", "p.TDP"}, dir.path()).status, 0);
    PutLong(deep + "\\t.bin", pair.original);
    PutLong(deep + "\\m.bin", pair.modified);
    const std::string refused = "tandel-cli: File path is longer than 259 characters.\n";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"create", deep + "\\t.bin", "m.bin", "-o", "new.TDP"}, 1},
        {{"create", "t.bin", deep + "\\m.bin", "-o", "new.TDP"}, 1},
        {{"create", "t.bin", "m.bin", deep}, 1},
        {{"apply", deep + "\\t.bin", "p.TDP"}, 1},
        {{"apply", "--recover", deep + "\\t.bin", "p.TDP"}, 1},
        {{"check", deep + "\\t.bin", "p.TDP"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliResult r = RunCli(c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refused);
    }
    EXPECT_TRUE(NamesStartingWith(dir.path(), L"new.TDP").empty());
    EXPECT_TRUE(NamesStartingWith(deep, L"t.bin.TDP").empty());
    HANDLE target = ::CreateFileW((L"\\\\?\\" + Wide(deep + "\\t.bin")).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(target, INVALID_HANDLE_VALUE);
    // One byte more than expected is asked for, so that a target that had grown would give a
    // longer vector and not compare equal.
    Bytes read(pair.original.size() + 1);
    DWORD got = 0;
    ::ReadFile(target, read.data(), static_cast<DWORD>(read.size()), &got, nullptr);
    ::CloseHandle(target);
    read.resize(got);
    EXPECT_EQ(read, pair.original);
}

// Several system codes fold into one text: denied access, a sharing or lock violation and write
// protection all read the same. A code without a text of its own keeps its Windows number, as
// ERROR_NOT_READY gives I/O error 21.
TEST(Windows, ErrorCodesGiveTheRunTimesTexts) {
    struct Case {
        int error;
        const char* text;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, "File not found"},
        {ERROR_PATH_NOT_FOUND, "Invalid filename"},
        {ERROR_INVALID_NAME, "Invalid filename"},
        {ERROR_TOO_MANY_OPEN_FILES, "Too many open files"},
        {ERROR_ACCESS_DENIED, "File access denied"},
        {ERROR_SHARING_VIOLATION, "File access denied"},
        {ERROR_LOCK_VIOLATION, "File access denied"},
        {ERROR_WRITE_PROTECT, "File access denied"},
        {ERROR_DISK_FULL, "Disk full"},
        {ERROR_HANDLE_DISK_FULL, "Disk full"},
        {ERROR_IO_DEVICE, "I/O error 1117"},
        {ERROR_NOT_READY, "I/O error 21"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IoErrorText(platform::IoCodeOf(c.error)), c.text) << c.error;
    // The run's own failures to open.
    try {
        // A missing drive or folder is ERROR_PATH_NOT_FOUND and so gives this text; File not found
        // is for a missing file in a folder that exists.
        OpenForRead("Z:\\no\\such\\folder\\file.bin");
        ADD_FAILURE();
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "Invalid filename");
    }
}

}  // namespace
}  // namespace tandel::test
