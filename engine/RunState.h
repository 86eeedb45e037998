// The state a caller keeps between runs: the difference list, ProceedFlag, the scan's state and
// the stop request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RecordList.h"

namespace tandel {

struct RunState {
    // The difference list: a scan's records, or a loaded patch's when it is held.
    RecordList DiffList;
    int ProceedFlag = 0;  // 1: the next phase of a run may follow; 0: stopped or unusable
    // The most bytes of records a creation scan keeps in memory; beyond them its difference list
    // goes to a temporary file.
    std::size_t ScanMemory = kScanMemory;
    // The most bytes of records an application run or a check keeps in memory. A patch whose
    // records need more is not held: it is read twice from its open file instead, once to check
    // it (and the target) and once to write it. A patch that is not a regular file (a pipe) is
    // held whatever it takes.
    std::size_t LoadMemory = kLoadMemory;
    // The scan: the length both files have, and the last block of each.
    int64_t CommonLength = 0;
    uint8_t OriginalBlock[4] = {0, 0, 0, 0};
    uint8_t ModifiedBlock[4] = {0, 0, 0, 0};
    bool StopRequested = false;  // set by RequestStop, cleared when a run starts
};

// The stop request: a running scan ends after its current block, with the bar drawn full.
inline void RequestStop(RunState& state) {
    state.StopRequested = true;
}

}  // namespace tandel
