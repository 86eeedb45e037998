/*
 * Picks the text and type of the message that ends a run from the run's outcome. ForCreate and
 * ForApply map each outcome to a message or to nothing, and ForApply builds its longer warnings
 * with TargetMismatch and CompressionProblem.
 */
#include "Messages.h"

#include "PatchFormat.h"

namespace tandel {

const char* MessageCaption(MessageType type) {
    switch (type) {
        case MessageType::Warning:
            return "Warning";
        case MessageType::Error:
            return "Error";
        case MessageType::Information:
            break;
    }
    // Information leaves the switch to end here, so a value outside the enum gets a caption too.
    return "Information";
}

namespace msg {

std::string TargetMismatch(uint64_t blocks, uint64_t firstOffset) {
    // The offset with its 0x mark, which a count beside it is not taken for; short enough that
    // the CLI's line ("Warning: " first) fits 80 columns for up to 9999 blocks below 4 GiB.
    const std::string offset = "0x" + FormatOffset(firstOffset);
    // One block at 0x1F reads "at 0x1F!", three read "at 3 blocks, first at 0x1F!". A count of 0
    // would take the plural form, so callers pass at least 1.
    if (blocks == 1) return "The file does not match the patch at " + offset + "!";
    return "The file does not match the patch at " + std::to_string(blocks) + " blocks, first at " +
           offset + "!";
}

std::optional<RunMessage> ForCreate(const CreateResult& result) {
    switch (result.outcome) {
        case CreateOutcome::Created:
            return RunMessage{MessageType::Information, kPatchCreated};
        case CreateOutcome::Identical:
            return RunMessage{MessageType::Error, kIdentical};
        case CreateOutcome::PatchIsOriginal:
            return RunMessage{MessageType::Error, kPatchIsOriginal};
        case CreateOutcome::PatchIsModified:
            return RunMessage{MessageType::Error, kPatchIsModified};
        // These outcomes are listed instead of left to a default, so a compiler that checks
        // switches can point out a new one without a message.
        case CreateOutcome::Stopped:
        case CreateOutcome::Cancelled:
        case CreateOutcome::Failed:
            break;
    }
    return std::nullopt;
}

// Any fault but CompressedCut is worded as damage and names problem.field, so ForApply asks
// IsCompressionFault first.
std::string CompressionProblem(const LineProblem& problem) {
    if (problem.fault == LineFault::CompressedCut)
        return "The compressed data ends early: the file is cut short.";
    return "The compressed data is damaged (" + problem.field + ").";
}

std::optional<RunMessage> ForApply(const ApplyResult& result, const std::string& patchPath) {
    switch (result.outcome) {
        case ApplyOutcome::Written:
            return RunMessage{MessageType::Information, kFilePatched};
        case ApplyOutcome::NoRecoveryData:
            return RunMessage{MessageType::Error, kNoRecoveryInfo};
        case ApplyOutcome::WrongPatch:
            // A compressed patch that does not decompress whole says why on a line of its own.
            if (IsCompressionFault(result.refusal.problem.fault))
                return RunMessage{
                    // The CR parts the two lines within one text, as in kNoRecoveryInfo.
                    MessageType::Warning,
                    WrongPatch(patchPath) + "\r" + CompressionProblem(result.refusal.problem)};
            return RunMessage{MessageType::Warning, WrongPatch(patchPath)};
        case ApplyOutcome::Mismatch:
            return RunMessage{MessageType::Warning,
                              TargetMismatch(result.tally.Neither(), result.tally.FirstNeither())};
        case ApplyOutcome::PatchIsTarget:
            return RunMessage{MessageType::Error, kPatchIsTarget};
        case ApplyOutcome::NotExpected:
        case ApplyOutcome::Failed:
            break;
    }
    return std::nullopt;
}

}  // namespace msg

}  // namespace tandel
