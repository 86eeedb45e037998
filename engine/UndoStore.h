// The undo data applications keep: before a run writes into a target, a patch with recovery data
// that puts back every byte the run replaces, in the user's state folder. The newest 20 are kept,
// and at most 1 GiB of them, the newest always.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Host.h"
#include "PatchSource.h"
#include "platform/File.h"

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
    // The user's: tandel/undo in the state folder; "" when the system has none.
    static std::string DefaultFolder();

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
    // returns; then the oldest entries go, as many as the bounds ask. Errors (IoError) concern
    // the undo data, in the store's folder; nothing of them stays.
    UndoEntry Keep(const PatchSource& source, const File& target, uint64_t targetSize,
                   uint64_t sizeAfter, const std::string& targetPath, const std::string& patchPath,
                   bool recovered);
    // Notes that the entry's application was undone.
    void MarkUndone(UndoEntry& entry);
    // Removes the oldest entries until what is left is within the bounds (the newest is kept
    // whatever it takes).
    void Prune();

  private:
    // Writes the entry's account, flushed and in place.
    void WriteAccount(const UndoEntry& entry);

    std::string folder_;
    UndoBounds bounds_;
};

}  // namespace tandel
