// The messages the window shows, and the CLI prints in its own way: their texts, and the one
// that ends each run, chosen from its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "RunResult.h"

namespace tandel {

enum class MessageType { Warning, Error, Information };

// A message box: its type and text.
struct RunMessage {
    MessageType type;
    std::string text;
    bool operator==(const RunMessage&) const = default;
};

// The caption a message box of this type carries: "Warning", "Error" or "Information".
const char* MessageCaption(MessageType type);

namespace msg {

inline constexpr const char* kPathsNotSet = "Some files paths is not set correctly!";
inline constexpr const char* kSizeDiffers = "Warning! The files size are not identical!";
inline constexpr const char* kIdentical = "The current files are identical!";
inline constexpr const char* kPatchIsOriginal = "The patch file would replace the original file!";
inline constexpr const char* kPatchIsModified = "The patch file would replace the modified file!";
inline constexpr const char* kPatchCreated = "The patch has been successfully created!";
inline constexpr const char* kAborted = "Comparison process aborted!";
inline constexpr const char* kNoRecoveryInfo =
    "Recovery info is not avalable.\rPatching process aborted!";
inline constexpr const char* kFilePatched = "The file has been successfully patched!";
inline constexpr const char* kPatchIsTarget = "The patch file would patch itself!";
inline constexpr const char* kPathTooLong = "File path is longer than 259 characters";

// The warning for a patch that does not fit its target: the path exactly as it was given.
inline std::string WrongPatch(const std::string& patchPath) {
    return "Wrong patch file: \"" + patchPath + "\" !";
}

// Why a compressed patch's data does not decompress whole (a fault of the compressed data), as
// a sentence of its own.
std::string CompressionProblem(const LineProblem& problem);

// The warning for a target that holds, at some records' places, neither the bytes the patch
// writes there nor the ones it replaces: it is not the file the patch was made for.
std::string TargetMismatch(uint64_t blocks, uint64_t firstOffset);

// The second line of the error box of an application that could not keep its undo data.
inline std::string UndoNotKept(const std::string& folder) {
    return "The undo data could not be kept in \"" + folder + "\": nothing was written";
}

// The message that ends a creation run with this result: none after Stop, a cancelled folder
// picker or an error (which the standard error box shows).
std::optional<RunMessage> ForCreate(const CreateResult& result);
// The message that ends an application run with this result, for the patch path as it was
// given: none for NotExpected, which only a caller that asked for Verify gets and tells in its
// own way, and none for an error.
std::optional<RunMessage> ForApply(const ApplyResult& result, const std::string& patchPath);

}  // namespace msg

}  // namespace tandel
