#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>

#include "Paths.h"
#include "RunError.h"
#include "platform/Random.h"
#include "platform/Replacement.h"
#include "platform/WindowsText.h"

// The temporary of a ReplacementFile passes through these states:
//   created    - made with CREATE_NEW and at once marked to be deleted when its handle closes
//                (FileDispositionInfo), so that a run that is killed, or a console that is
//                closed, leaves nothing behind: the system deletes it with the handle;
//   committing - flushed, the mark cleared, the handle closed; a kill in the few instructions
//                until the rename leaves it behind, as POSIX would at any instant;
//   committed  - renamed over the final path by MoveFileExW (replace, write-through), or
//   removed    - by the destructor, or by the console's control handler.
// The mark is set and cleared through SetFileInformationByHandle, not FILE_FLAG_DELETE_ON_CLOSE:
// that flag cannot be taken back, and the file could then never be kept.

namespace tandel {

namespace {

// The temporary a console event removes, and the note it prints, kept in fixed buffers since
// the handler runs on a thread of its own while the run goes on.
struct WideSlot {
    wchar_t text[32768];
    std::atomic<bool> set{false};

    void Put(const std::wstring& value) {
        set.store(false);
        if (value.size() >= sizeof text / sizeof text[0]) return;
        std::wmemcpy(text, value.c_str(), value.size() + 1);
        set.store(true);
    }
    void Clear() { set.store(false); }
};
WideSlot unfinished;
WideSlot delivering;  // a finished file on its way elsewhere (RemoveOnSignal)

struct NoteSlot {
    char text[4096];
    std::size_t length = 0;
    std::atomic<bool> set{false};
};
NoteSlot interruptNote;

[[noreturn]] void ThrowLastError() {
    ThrowSystemError(static_cast<int>(::GetLastError()));
}

// Marks the open file to be deleted when its last handle closes, or clears that mark.
bool MarkForDeletion(HANDLE file, bool deleteIt) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = deleteIt ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (interruptNote.set.load()) {
                DWORD written;
                ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), interruptNote.text,
                            static_cast<DWORD>(interruptNote.length), &written, nullptr);
            }
            RemoveUnfinishedTemporary();
            break;
        default:
            break;
    }
    // The system's own handling follows: it ends the program.
    return FALSE;
}

}  // namespace

void RemoveUnfinishedTemporary() {
    // A temporary that is marked goes with its handle when the program ends; this removes one
    // whose mark could not be set.
    if (unfinished.set.exchange(false)) ::DeleteFileW(unfinished.text);
    if (delivering.set.exchange(false)) ::DeleteFileW(delivering.text);
}

void RemoveOnSignal(const std::string& path) {
    delivering.Put(platform::Wide(path));
}

void ForgetOnSignal() {
    delivering.Clear();
}

SignalsHeld::SignalsHeld() = default;

SignalsHeld::~SignalsHeld() = default;

void PrepareSignals() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void SetInterruptNote(const std::string& text) {
    interruptNote.set.store(false);
    if (text.size() >= sizeof interruptNote.text) return;
    std::memcpy(interruptNote.text, text.data(), text.size());
    interruptNote.length = text.size();
    interruptNote.set.store(true);
}

void ClearInterruptNote() {
    interruptNote.set.store(false);
}

void SetFolderSyncForTesting(int (*)(int)) {}

ReplacementFile::ReplacementFile(const std::string& finalPath) : finalPath_(finalPath) {
    const std::size_t separator = finalPath.find_last_of(kPathSeparators);
    head_ = separator == std::string::npos ? "" : finalPath.substr(0, separator + 1);
    folder_ = head_.empty() ? "." : head_;
    prefix_ = TemporaryPrefix(finalPath.substr(head_.size()));
    // Opening an existing file for writing would have been refused; renaming over it would not
    // always be.
    const DWORD attributes = ::GetFileAttributesW(platform::Wide(finalPath).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        ThrowSystemError(ERROR_ACCESS_DENIED);
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = head_ + prefix_ + platform::RandomLetters(6);
        const std::wstring wide = platform::Wide(candidate);
        HANDLE handle =
            ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file_ = File(handle);
            temporaryPath_ = candidate;
            if (!MarkForDeletion(handle, true)) unfinished.Put(wide);
            return;
        }
        const DWORD error = ::GetLastError();
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100)
            ThrowSystemError(static_cast<int>(error));
    }
}

ReplacementFile::~ReplacementFile() {
    if (committed_ || temporaryPath_.empty()) return;
    file_ = File();
    ::DeleteFileW(platform::Wide(temporaryPath_).c_str());
    unfinished.Clear();
}

void ReplacementFile::Commit() {
    if (!::FlushFileBuffers(file_.native())) ThrowLastError();
    if (!MarkForDeletion(file_.native(), false)) {
        // Still marked, it would go with its handle: the run fails rather than lose the file.
        if (unfinished.set.load() == false) ThrowLastError();
    }
    unfinished.Put(platform::Wide(temporaryPath_));
    file_.Close();
    if (!::MoveFileExW(platform::Wide(temporaryPath_).c_str(), platform::Wide(finalPath_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(platform::Wide(temporaryPath_).c_str());
        unfinished.Clear();
        ThrowSystemError(static_cast<int>(error));
    }
    committed_ = true;
    unfinished.Clear();
}

void ReplacementFile::CommitWith(ReplacementFile& second) {
    // Each rename is written through: there is no folder to flush once for both.
    Commit();
    second.Commit();
}

}  // namespace tandel
