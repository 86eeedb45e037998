#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "Paths.h"
#include "RunError.h"
#include "platform/File.h"
#include "platform/Random.h"
#include "platform/WindowsText.h"

namespace tandel {

namespace {

// Whether two files' information names one file: the same volume and file index.
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The handles through which this program writes files that it also reads by name: a target being
// patched, a temporary that standard input was copied into. A reader refused because a writer
// holds the file is let in when the writer is one of these.
class HeldForWriting {
  public:
    void Add(HANDLE handle) {
        const std::lock_guard lock(mutex_);
        handles_.push_back(handle);
    }
    void Remove(HANDLE handle) {
        const std::lock_guard lock(mutex_);
        std::erase(handles_, handle);
    }
    // Whether `handle` is a file that one of the held handles writes: the same volume and index.
    bool Holds(HANDLE handle) {
        BY_HANDLE_FILE_INFORMATION wanted, held;
        if (!::GetFileInformationByHandle(handle, &wanted)) return false;
        const std::lock_guard lock(mutex_);
        for (HANDLE h : handles_) {
            if (::GetFileInformationByHandle(h, &held) && SameIdentity(held, wanted)) return true;
        }
        return false;
    }

  private:
    std::mutex mutex_;
    std::vector<HANDLE> handles_;
};

HeldForWriting& Held() {
    static HeldForWriting held;
    return held;
}

// Closes a handle of File, which may be one held for writing.
BOOL CloseFileHandle(HANDLE handle) {
    Held().Remove(handle);
    return ::CloseHandle(handle);
}

}  // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (is_open()) CloseFileHandle(native_);
        native_ = other.native_;
        role_ = other.role_;
        folder_ = std::move(other.folder_);
        other.native_ = kNone;
    }
    return *this;
}

File::~File() {
    if (is_open()) CloseFileHandle(native_);
}

void File::Close() {
    if (!is_open()) return;
    HANDLE handle = native_;
    native_ = kNone;
    if (!CloseFileHandle(handle)) Fail(static_cast<int>(::GetLastError()));
}

namespace {

[[noreturn]] void ThrowLastError() {
    ThrowSystemError(static_cast<int>(::GetLastError()));
}

// The system's last error, concerning the file.
[[noreturn]] void FailLastError(const File& file) {
    file.Fail(static_cast<int>(::GetLastError()));
}

// The most bytes one ReadFile or WriteFile is given.
constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;

File OpenWith(const std::string& path, DWORD access, DWORD share, DWORD disposition,
              DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    HANDLE handle = ::CreateFileW(platform::Wide(path).c_str(), access, share, nullptr, disposition,
                                  flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) ThrowLastError();
    return File(handle);
}

// A handle that only tells what a path is (also a folder), through links; nullptr with the
// system's error on failure.
HANDLE OpenForQuery(const std::string& path) {
    HANDLE handle = ::CreateFileW(platform::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool InfoOfHandle(HANDLE handle, FileInfo& info) {
    using Kind = FileInfo::Kind;
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            info = {Kind::CharacterDevice, 0};
            return true;
        case FILE_TYPE_PIPE:
            info = {Kind::Fifo, 0};
            return true;
        case FILE_TYPE_DISK:
            break;
        default:
            if (::GetLastError() != NO_ERROR) return false;
            info = {Kind::Other, 0};
            return true;
    }
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(handle, &data)) return false;
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info = {folder ? Kind::Folder : Kind::Regular,
            static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow)};
    return true;
}

OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

// A read or write at an offset moves the file's position on Windows; this puts it back, as
// the positioned calls of POSIX leave it.
class PositionKept {
  public:
    explicit PositionKept(const File& file) : file_(file), position_(PositionOf(file)) {}
    ~PositionKept() {
        if (position_ < 0) return;
        LARGE_INTEGER to;
        to.QuadPart = position_;
        ::SetFilePointerEx(file_.native(), to, nullptr, FILE_BEGIN);
    }
    PositionKept(const PositionKept&) = delete;
    PositionKept& operator=(const PositionKept&) = delete;

  private:
    const File& file_;
    int64_t position_;
};

}  // namespace

// A file being read may be read by others, but neither written nor removed, and a file that
// another program is writing is not read ("Used by another process"). The one writer let in is
// this program itself: a run reads the target it updates, and the patch that standard input was
// copied into; such a file is read sharing everything, as its writer does.
File OpenForRead(const std::string& path) {
    const std::wstring wide = platform::Wide(path);
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return File(handle);
    if (::GetLastError() != ERROR_SHARING_VIOLATION) ThrowLastError();
    handle = ::CreateFileW(wide.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) ThrowSystemError(ERROR_SHARING_VIOLATION);
    File shared(handle);
    if (!Held().Holds(handle)) ThrowSystemError(ERROR_SHARING_VIOLATION);
    return shared;
}

File OpenForUpdate(const std::string& path) {
    // The attribute refuses writing also where the system would let this user write anyway (wine
    // run by root).
    const DWORD attributes = ::GetFileAttributesW(platform::Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ThrowSystemError(ERROR_ACCESS_DENIED);
    File file = OpenWith(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    Held().Add(file.native());
    return file;
}

File CreateForWrite(const std::string& path) {
    return OpenWith(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
}

int64_t SizeOf(const File& file) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.native(), &size)) FailLastError(file);
    return size.QuadPart;
}

int64_t PositionOf(const File& file) {
    if (::GetFileType(file.native()) != FILE_TYPE_DISK) return -1;
    LARGE_INTEGER zero{}, at;
    if (!::SetFilePointerEx(file.native(), zero, &at, FILE_CURRENT)) return -1;
    return at.QuadPart;
}

std::size_t ReadUpTo(const File& file, void* buffer, std::size_t n) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!::ReadFile(file.native(), p + done,
                        static_cast<DWORD>(std::min(n - done, kMostAtOnce)), &got, nullptr)) {
            // The writing end of a pipe is closed: the end of its data.
            if (::GetLastError() == ERROR_BROKEN_PIPE) break;
            FailLastError(file);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::size_t PreadUpTo(const File& file, void* buffer, std::size_t n, int64_t offset) {
    const PositionKept kept(file);
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED at = At(offset + static_cast<int64_t>(done));
        DWORD got = 0;
        if (!::ReadFile(file.native(), p + done,
                        static_cast<DWORD>(std::min(n - done, kMostAtOnce)), &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            FailLastError(file);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

void WriteAll(const File& file, const void* buffer, std::size_t n) {
    auto* p = static_cast<const char*>(buffer);
    while (n > 0) {
        DWORD put = 0;
        if (!::WriteFile(file.native(), p, static_cast<DWORD>(std::min(n, kMostAtOnce)), &put,
                         nullptr))
            FailLastError(file);
        if (put == 0) file.FailWithCode(kDiskFull);
        p += put;
        n -= put;
    }
}

void PwriteAll(const File& file, const void* buffer, std::size_t n, int64_t offset) {
    const PositionKept kept(file);
    auto* p = static_cast<const char*>(buffer);
    while (n > 0) {
        OVERLAPPED at = At(offset);
        DWORD put = 0;
        if (!::WriteFile(file.native(), p, static_cast<DWORD>(std::min(n, kMostAtOnce)), &put, &at))
            FailLastError(file);
        if (put == 0) file.FailWithCode(kDiskFull);
        p += put;
        offset += put;
        n -= put;
    }
}

void TruncateTo(const File& file, int64_t size) {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = size;
    if (!::SetFileInformationByHandle(file.native(), FileEndOfFileInfo, &end, sizeof end))
        FailLastError(file);
}

// The system writes back and reads ahead on its own; it has no call that asks for either.
void StartWriteBack(const File&, int64_t, int64_t) {}
void AdviseSequential(const File&) {}
void AdviseWillNeed(const File&, int64_t, int64_t) {}
bool HasHoles(const File&) {
    return false;  // nothing is asked for ahead here
}

ReadNowResult ReadNow(const File&, void*, std::size_t) {
    return {ReadNowResult::Kind::CannotTell, 0};
}

bool InfoAt(const std::string& path, FileInfo& info, int& error) {
    HANDLE handle = OpenForQuery(path);
    if (handle == nullptr) {
        error = static_cast<int>(::GetLastError());
        return false;
    }
    const bool known = InfoOfHandle(handle, info);
    if (!known) error = static_cast<int>(::GetLastError());
    ::CloseHandle(handle);
    return known;
}

bool InfoOf(const File& file, FileInfo& info) {
    return InfoOfHandle(file.native(), info);
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesW(platform::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveFile(const std::string& path) {
    ::DeleteFileW(platform::Wide(path).c_str());
}

int WriteAccess(const std::string& path) {
    const std::wstring wide = platform::Wide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(::GetLastError());
    // A folder's read-only attribute does not keep files from being made in it.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    // The file's permissions, and another program that holds it without letting others write.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    ::CloseHandle(handle);
    return 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        HANDLE handle = OpenForQuery(*paths[k]);
        if (handle == nullptr) return false;
        const bool known = ::GetFileInformationByHandle(handle, &info[k]);
        ::CloseHandle(handle);
        if (!known) return false;
    }
    return SameIdentity(info[0], info[1]);
}

bool StandardOutputIs(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION out, file;
    HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE ||
        ::GetFileType(output) != FILE_TYPE_DISK || !::GetFileInformationByHandle(output, &out))
        return false;
    HANDLE handle = OpenForQuery(path);
    if (handle == nullptr) return false;
    const bool known = ::GetFileInformationByHandle(handle, &file);
    ::CloseHandle(handle);
    return known && SameIdentity(out, file);
}

std::string TemporaryFolder() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH) return ".";
    std::string text = platform::Narrow(std::wstring(folder, n));
    // Without the trailing separator, except for a drive's root.
    if (text.size() > 3 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    return text;
}

std::string StateFolder() {
    wchar_t folder[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", folder, 32768);
    if (n == 0 || n >= 32768) return "";
    return platform::Narrow(std::wstring(folder, n));
}

int MakeFolder(const std::string& path) {
    if (::CreateDirectoryW(platform::Wide(path).c_str(), nullptr)) return 0;
    return static_cast<int>(::GetLastError());
}

std::string AbsolutePath(const std::string& path) {
    const std::wstring wide = platform::Wide(path);
    wchar_t full[32768];
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768) return path;
    return platform::Narrow(std::wstring(full, n));
}

void CopyWholeFile(const File& from, const File& to) {
    CopyInto(from, to, 0);
}

int64_t CopyInto(const File& from, const File& to, int64_t at) {
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    int64_t done = 0;
    for (;;) {
        const std::size_t got = PreadUpTo(from, buffer.get(), kPiece, done);
        if (got == 0) return done;
        PwriteAll(to, buffer.get(), got, at + done);
        done += static_cast<int64_t>(got);
    }
}

File OpenNamelessFile(const std::string& folder) {
    // Windows has no file without a name: the file is named, and the system deletes it when its
    // last handle closes, however the program ends.
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = folder + "\\.tandel-" + platform::RandomLetters(6);
        HANDLE handle = ::CreateFileW(
            platform::Wide(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            Held().Add(handle);
            File made(handle);
            made.Concerns(FileRole::Temporary, folder);
            return made;
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
            File file;
            file.Concerns(FileRole::Temporary, folder);
            file.Fail(static_cast<int>(error));
        }
    }
}

std::string PathOfNamelessFile(const File& file) {
    wchar_t path[32768];
    const DWORD n = ::GetFinalPathNameByHandleW(file.native(), path, 32768, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= 32768) ThrowLastError();
    std::wstring wide(path, n);
    // Without the "\\?\" that allows long paths, which the runs' own paths never start with.
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0)
        wide = L"\\" + wide.substr(7);
    else if (wide.rfind(L"\\\\?\\", 0) == 0)
        wide = wide.substr(4);
    return platform::Narrow(wide);
}

File StandardInputFile() {
    HANDLE copy;
    if (!::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_INPUT_HANDLE),
                           ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        ThrowLastError();
    return File(copy);
}

std::string StandardInputPath() {
    // Standard input is always copied: a handle has no path that opens it again.
    return "";
}

}  // namespace tandel
