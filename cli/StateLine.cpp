/*
 * Words a target's state as one line and maps it to an exit status. StateLine takes the state from
 * the tally itself, so the word and the counts behind it cannot disagree; CheckStatus needs only
 * the state and the direction of the run.
 */
#include "StateLine.h"

#include "PatchFormat.h"

namespace tandel::cli {

namespace {

// "1 record" or "N records".
std::string Records(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

}  // namespace

std::string StateLine(const StateTally& tally, bool recover) {
    const PatchState state = tally.State(recover);
    std::string line = std::string(PatchStateWord(state)) + ": ";
    const std::string of = " of " + Records(tally.Records());
    switch (state) {
        case PatchState::Unpatched:
            return line + "every record finds its old bytes (" + Records(tally.Records()) + ")";
        case PatchState::Patched:
            return line + "every record finds its new bytes (" + Records(tally.Records()) + ")";
        case PatchState::PartlyPatched:
            return line + std::to_string(tally.FindNew()) + of + " find their new bytes, " +
                   std::to_string(tally.FindOld()) + " their old bytes";
        case PatchState::Mismatch:
            // With 2 of 5 records matching neither, the line reads "2 of 5 records find neither
            // their new nor their old bytes", then the first such offset.
            return line + std::to_string(tally.Neither()) + of +
                   " find neither their new nor their old bytes, the first at offset " +
                   FormatOffset(tally.FirstNeither());
        // Leaves the switch for the last return, which gives only the count of new bytes found.
        case PatchState::Unknown:
            break;
    }
    return line + std::to_string(tally.FindNew()) + of +
           " find their new bytes; without recovery data the others cannot be told from the "
           "original";
}

int CheckStatus(PatchState state, bool recover) {
    if (state == StartState(recover)) return 0;
    if (state == DoneState(recover)) return 3;
    return 4;
}

}  // namespace tandel::cli
