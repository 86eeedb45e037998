// Every message text the runs and the Start check show.
#pragma once

#include <cstdint>
#include <string>

namespace tandel::msg {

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
inline constexpr const char* kPathTooLong = "File path is longer than 259 characters";
// The error of a run that reads a patch twice and finds other records the second time.
inline constexpr const char* kPatchChanged = "The patch file changed while it was read";

// The warning for a patch that does not fit its target: the path exactly as it was given.
inline std::string WrongPatch(const std::string& patchPath) {
    return "Wrong patch file: \"" + patchPath + "\" !";
}

// The warning for a target that holds, at some records' places, neither the bytes the patch
// writes there nor the ones it replaces: it is not the file the patch was made for.
std::string TargetMismatch(uint64_t blocks, uint64_t firstOffset);

}  // namespace tandel::msg
