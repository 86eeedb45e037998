// The replacement of a file by a new one that is written in full first, and the removal of its
// unfinished temporary when the program is ended from outside (Ctrl-C, a closed terminal or
// console, a kill). ReplacementPosix.cpp and ReplacementWindows.cpp.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <string>

#include "platform/File.h"

namespace tandel {

// Removes the temporary of the ReplacementFile being written, if any. Safe to call from a signal
// handler, so that an interrupted program leaves no temporary behind.
void RemoveUnfinishedTemporary();
// Makes Ctrl-C, a closed terminal or console, a plain kill and the end of a desktop session
// (SIGINT, SIGHUP, SIGTERM on POSIX; the console's control events on Windows) print the interrupt
// note, if one is set, and remove that temporary before they end the program as they would have;
// a signal the program was started with ignored stays ignored. On POSIX SIGXFSZ is ignored, so
// that a file-size limit fails the write that reaches it (EFBIG) instead of ending the program.
void PrepareSignals();
// Holds back, on the thread that makes it and while it lives, the signals that PrepareSignals
// handles (one that arrives meanwhile is handled when it goes); a thread started meanwhile holds
// them back for good and leaves them to the threads that started without one, so that a hold
// of theirs keeps them off. (Nothing on Windows, whose console events come on a thread of their
// own.)
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
#ifndef _WIN32
    sigset_t saved_;
#endif
};
// Makes a signal that ends the program remove the file at path too (a finished file that is on
// its way elsewhere, and must not stay), until ForgetOnSignal.
void RemoveOnSignal(const std::string& path);
void ForgetOnSignal();
// Sets the text a signal that ends the program prints on stderr first (for instance that a
// target is partly written and how to go on); ClearInterruptNote removes it.
void SetInterruptNote(const std::string& text);
void ClearInterruptNote();
// Replaces the call that flushes a folder, so that tests can make it fail; nullptr restores it.
// (Windows flushes no folder: the rename itself is written through.)
void SetFolderSyncForTesting(int (*sync)(int fd));
// Replaces the call that gives a file a second name, so that tests can make a file system
// without hard links; nullptr restores it. (POSIX only.)
void SetHardLinkForTesting(int (*link)(const char* from, const char* to));

// The start of every temporary name for finalName: "." and finalName, cut so that the whole
// name fits the system's limit (never inside a UTF-8 sequence), then ".part-".
std::string TemporaryPrefix(const std::string& finalName);

// A new file written under a hidden temporary name in the folder of its final path, and put in
// place only by Commit: the final path holds either its earlier file or the complete new one,
// also when the program is killed at any instant. The temporary is named
// ".<final name>.part-XXXXXX" (six random letters and digits), created with the permissions a
// plainly created file gets (0666 less the umask on POSIX), and removed again when the object
// goes without a Commit or by RemoveUnfinishedTemporary. On POSIX a kill leaves it behind and
// nothing else ever removes such a file; on Windows it is marked to be deleted when it is closed
// until Commit, so that the system removes it also after a kill.
class ReplacementFile {
  public:
    // Creates the temporary; IoError on failure, also when an existing file of the final name
    // could not be written (as opening it for writing would have failed).
    explicit ReplacementFile(const std::string& finalPath);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const File& file() const { return file_; }
    // Flushes the file to the disk, closes it and renames it over the final path, then flushes
    // the folder so that the new name survives a power loss; IoError on failure, and then the
    // final path still holds its earlier file (kept under a second name meanwhile, or where the
    // file system has no hard links, as a copy).
    void Commit();
    // Commits this file and second together, where both are new files of one folder: flushes
    // both to the disk, renames both, then flushes the folder once, so that both names survive
    // a power loss when it returns; IoError on failure, and then neither final path is left.
    // Where either final path holds a file already, or the folders differ, each is committed on
    // its own (this one first).
    void CommitWith(ReplacementFile& second);

  private:
    // Gives an existing file of the final name a second, temporary name and returns it; empty
    // when there is none or the file system cannot.
    std::string KeepEarlier();

    std::string folder_, head_, prefix_, finalPath_, temporaryPath_;
    File file_;
    bool committed_ = false;
#ifndef _WIN32
    int slot_ = 0;  // where a signal finds the temporary's name
#endif
};

}  // namespace tandel
