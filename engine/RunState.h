// The state a caller keeps between runs: the difference list, ProceedFlag and the scan state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RecordList.h"

namespace tandel {

struct RunState {
    RecordList DiffList;   // the difference list (scan result or loaded patch)
    int ProceedFlag = 0;   // 1: the next phase of a run may follow; 0: stopped or unusable
    int RecordLength = 4;  // bytes written per loaded record
    // Every loaded record also keeps the data field the run does not write (its OldData): the
    // patch carries recovery data, so the target can be compared with both.
    bool BothFieldsLoaded = false;
    // The most bytes of records a creation scan keeps in memory; beyond them its difference list
    // goes to a temporary file.
    std::size_t ScanMemory = kScanMemory;
    // The most bytes of records an application run or a check keeps in memory. A patch whose
    // records need more is not held: it is read twice from its open file instead, once to check
    // it (and the target) and once to write it. A patch that is not a regular file (a pipe) is
    // held whatever it takes.
    std::size_t LoadMemory = kLoadMemory;
    // Scan state.
    int BlockSize = 4;
    int64_t CommonLength = 0;
    uint64_t DiffCount = 0;
    uint8_t OriginalBlock[4] = {0, 0, 0, 0};
    uint8_t ModifiedBlock[4] = {0, 0, 0, 0};
    bool StopRequested = false;  // set by RequestStop, cleared when a run starts
};

// The stop request: a running scan ends after its current block, with the bar drawn full;
// a checksum pass that gets it cancels its run.
inline void RequestStop(RunState& state) {
    state.StopRequested = true;
}

}  // namespace tandel
