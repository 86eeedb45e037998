// The undo data applications keep: before a run writes into a target, a patch with recovery data
// that puts back every byte the run replaces, in the user's state folder. The newest 20 are kept,
// and at most 1 GiB of them, the newest always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Host.h"
#include "IoBuffer.h"
#include "PatchFormat.h"
#include "PatchSource.h"
#include "platform/File.h"
#include "platform/Replacement.h"

namespace tandel {

// One application's undo data.
struct UndoEntry {
    std::string id;      // its name in the store: the undo patch is <id>.TDP, its account <id>.info
    int64_t time = 0;    // when the application began, in seconds since 1970
    std::string target;  // the target's absolute path
    std::string patch;   // the patch's absolute path
    bool recovered = false;  // the application wrote the patch's original bytes back
    uint64_t records = 0;    // the undo patch's records
    uint64_t bytes = 0;      // its size
    int64_t sizeBefore = 0;  // the target's size before the application
    int64_t sizeAfter = 0;   // and after it
    bool undone = false;     // undo has put the target back
};

// The lines of an application's undo data, made while the patch is first read, part by part on
// the parts' own threads: for every record, its offset, the bytes it writes and the bytes the
// target holds there now. Of use where no record reaches into another (the bytes a record writes
// are then the ones it leaves). Each part fills a buffer of its own and writes it straight into
// the undo patch, a temporary in the store's folder made when a buffer first fills, at the
// part's own place, and on to the disk as its lines come: the patch's text tells beforehand how
// long each part's undo lines are, since a line of the patch gives one undo line whose length
// follows from its own (where its offset is written as the undo line writes it, without leading
// zeros). A small undo patch is thus written once, and a large one is whole, and mostly on the
// disk, when the reading ends. Where a part's lines come out otherwise, or its text cannot be
// counted, there is no undo patch to finish: it is written again in order.
class UndoCapture {
  public:
    // The lines of the entry id of the store in folder, whose undo patch is patchPath.
    UndoCapture(std::string folder, std::string id, std::string patchPath);
    ~UndoCapture();
    // A reading of records of the shape begins in parts parts (again, when it starts over); text
    // gives the patch and where its parts begin, for more than one part. IoError (concerning the
    // undo data) when the folder cannot be made.
    void Begin(std::size_t parts, const RecordShape& shape, const PartedPatch* text);
    // Adds the line of one record to part k, on that part's thread: value the bytes it writes,
    // now the bytes the target holds there (zeros past its end). IoError (concerning the undo
    // data) when the undo patch cannot be made or written.
    void Add(std::size_t part, uint64_t offset, uint32_t value, uint32_t now) {
        if (!placed_) return;
        Part& p = *parts_[part];
        if (p.used > kBuffer - kMaxLine) Flush(part);
        p.used += Format(p.buffer.chars() + p.used, offset, value, now);
    }
    // The undo patch, not yet committed, holding the lines of parts 0 to parts - 1 in order (its
    // size goes to bytes); null when the parts' lines did not come out where they were to go.
    std::unique_ptr<ReplacementFile> Finish(std::size_t parts, uint64_t& bytes);
    // Removes what the parts have written of the undo patch: it is written another way.
    void Drop();
    const std::string& id() const { return id_; }

  private:
    static constexpr std::size_t kBuffer = IoBuffer::kSize;
    // A part's lines are handed to the disk every so many bytes: a part seldom writes more than
    // a few MiB, and what is handed on early the flush before the target changes finds written.
    static constexpr uint64_t kWriteBack = uint64_t{4} << 20;
    struct Part {
        IoBuffer buffer;
        std::size_t used = 0;
        uint64_t written = 0;      // of its lines, in the undo patch
        uint64_t writingBack = 0;  // of those, handed to the disk
    };
    std::size_t Format(char* out, uint64_t offset, uint32_t value, uint32_t now) const;
    // The places of the parts' lines from the patch's text; false when it cannot be read.
    bool Place(const PartedPatch& text, bool withOther);
    // Writes part k's buffer into the undo patch at the part's place and empties it.
    void Flush(std::size_t k);
    // The undo patch, made by the first part that needs it.
    const File& Patch();

    std::string folder_, id_, patchPath_;
    std::size_t length_ = 4;
    std::vector<std::unique_ptr<Part>> parts_;
    // Where each part's lines begin in the undo patch (and, but for the last, end: where the
    // next part's begin).
    std::vector<uint64_t> at_;
    bool placed_ = false;  // the parts' places are known
    std::mutex making_;
    std::unique_ptr<ReplacementFile> patch_;
};

// How much undo data is kept: the newest mostEntries entries, of at most mostBytes of undo
// patches in all (the newest whatever it takes).
struct UndoBounds {
    std::size_t mostEntries = 20;
    uint64_t mostBytes = uint64_t{1} << 30;
};

class UndoStore {
  public:
    // The store in folder (made when the first entry is kept).
    explicit UndoStore(std::string folder, UndoBounds bounds = {})
        : folder_(std::move(folder)), bounds_(bounds) {}
    // Waits for the removal of old entries that Keep began.
    ~UndoStore();
    UndoStore(const UndoStore&) = delete;
    UndoStore& operator=(const UndoStore&) = delete;
    // The user's: tandel/undo in the state folder; "" when the system has none.
    static std::string DefaultFolder();
    // The capture of the undo lines of an application about to be read, for a new entry.
    std::unique_ptr<UndoCapture> Capture() const;

    const std::string& folder() const { return folder_; }
    // Every entry, oldest first.
    std::vector<UndoEntry> List() const;
    // The newest entry for the target at path that is not undone.
    std::optional<UndoEntry> Latest(const std::string& targetPath) const;
    // The undo patch of an entry.
    std::string PatchPath(const UndoEntry& entry) const;

    // Writes the undo data of an application of the patch the source read to the open target
    // (of targetSize bytes, sizeAfter once the application is done; its path targetPath; the
    // patch's path patchPath): for every record,
    // the bytes it writes and the bytes the target holds there now (zeros past its end), in the
    // patch's order. The undo patch and its account are flushed to the disk and in place when it
    // returns; then the oldest entries go, as many as the bounds ask, on a thread of their own
    // while the caller writes the target (every other call waits for them). Errors (IoError)
    // concern the undo data, in the store's folder; nothing of them stays.
    // Where a capture made the lines on the patch's first reading (and no record reaches into
    // another), they are taken from there.
    UndoEntry Keep(const PatchSource& source, const File& target, uint64_t targetSize,
                   uint64_t sizeAfter, const std::string& targetPath, const std::string& patchPath,
                   bool recovered, UndoCapture* capture = nullptr);
    // Notes that the entry's application was undone.
    void MarkUndone(UndoEntry& entry);

  private:
    // Waits for the removal that Keep began, if any.
    void Settle() const;
    // The ids of the entries, oldest first: every name with an account's suffix; the
    // temporaries of runs that wrote undo data (a name that starts with "." and holds ".part-")
    // go to temporaries, when given.
    std::vector<std::string> Ids(std::vector<std::filesystem::path>* temporaries = nullptr) const;
    // Removes the oldest entries until what is left is within the bounds (the newest is kept
    // whatever it takes), and the temporaries of runs killed while they wrote undo data, once
    // they are an hour old.
    void Prune();
    // The account of an entry, beside its undo patch.
    std::string AccountPath(const UndoEntry& entry) const;
    // Writes the entry's account, flushed and in place.
    void WriteAccount(const UndoEntry& entry);

    std::string folder_;
    UndoBounds bounds_;
    mutable std::thread pruning_;
};

}  // namespace tandel
