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
    return "Information";
}

namespace msg {

std::string TargetMismatch(uint64_t blocks, uint64_t firstOffset) {
    const std::string offset = FormatOffset(firstOffset);
    if (blocks == 1)
        return "The file does not match the patch: the block at offset " + offset +
               " holds neither its old nor its new bytes!";
    return "The file does not match the patch: " + std::to_string(blocks) +
           " blocks hold neither their old nor their new bytes, the first at offset " + offset +
           "!";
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
        case CreateOutcome::Stopped:
        case CreateOutcome::Cancelled:
        case CreateOutcome::Failed:
            break;
    }
    return std::nullopt;
}

std::optional<RunMessage> ForApply(const ApplyResult& result, const std::string& patchPath) {
    switch (result.outcome) {
        case ApplyOutcome::Written:
            return RunMessage{MessageType::Information, kFilePatched};
        case ApplyOutcome::NoRecoveryData:
            return RunMessage{MessageType::Error, kNoRecoveryInfo};
        case ApplyOutcome::WrongPatch:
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
