// File sizes and the block scan of two files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "EventPacer.h"
#include "FileIo.h"
#include "RunState.h"

namespace tandel {

// Bytes the fast scan reads from each file at a time (a multiple of the block size).
inline constexpr std::size_t kScanBuffer = 128 * 1024;

// The file's size as decimal text; the size itself goes to *size when given.
std::string FileSizeText(const std::string& path, int64_t* size = nullptr);

// The two files of a comparison, open for reading, with the sizes they had when opened.
struct ComparedFiles {
    File original, modified;
    int64_t originalSize = 0, modifiedSize = 0;
};
// Opens the original, then the modified file, as every reader of a whole file does: a failure is
// the run-time's input/output error ("File not found", "File access denied", ...).
ComparedFiles OpenComparedFiles(const std::string& originalPath, const std::string& modifiedPath);
// The block scan over two files already open (see the .cpp); reads each file once, from its
// current position, which must be the start.
void ScanOpenFiles(const ComparedFiles& files, EventPacer& pacer);
// Scans original and modified in 4-byte blocks into state's difference list (see the .cpp).
void ScanDifferences(const std::string& originalPath, const std::string& modifiedPath,
                     EventPacer& pacer);
// The same scan, one block per step with events after every block: the reference for tests.
void ScanDifferencesByBlock(const std::string& originalPath, const std::string& modifiedPath,
                            EventPacer& pacer);

}  // namespace tandel
