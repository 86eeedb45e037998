// The scans the tests compare the creation run's scan with: the scan over two paths, and a
// reference that reads one block of each file at a time.
#pragma once

#include <string>

#include "EventPacer.h"

namespace tandel::test {

// Opens both files and scans them as the creation run does (ScanOpenFiles).
void ScanDifferences(const std::string& originalPath, const std::string& modifiedPath,
                     EventPacer& pacer);

// The reference scan: one 4-byte block of each file per step into block buffers that keep what
// the step before left in them, events processed and progress reported after every block, the
// bytes only the longer file has standing in both blocks of the last one. It fills the same
// state as the creation run's scan.
void ScanDifferencesByBlock(const std::string& originalPath, const std::string& modifiedPath,
                            EventPacer& pacer);

}  // namespace tandel::test
