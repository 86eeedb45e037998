// The engine's files: the system's side is in platform/File.h and platform/Replacement.h.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/File.h"
#include "platform/Replacement.h"

namespace tandel {

// Opens path with open as the run's file of that role: an error in opening it, and in every
// operation on it later, concerns that file.
File OpenAs(FileRole role, File (*open)(const std::string&), const std::string& path);

// The files of a run on a patch: the patch, open, and the target (or the copy of it that the run
// writes), open or with the error that opening it gave, which counts only once the patch is found
// usable (as if the target were opened after the patch is read).
struct RunFiles {
    File patch;
    File ownTarget;                // the target, when the run opened it
    const File* target = nullptr;  // the file the run reads and writes (null: see targetError)
    std::exception_ptr targetError;
    uint64_t targetSize = 0;
    // A copy that the run writes instead of the target: made under a temporary name beside its
    // final path, or without a name (shared, so that a result can hand it on).
    std::optional<ReplacementFile> replacement;
    std::shared_ptr<File> nameless;

    RunFiles() = default;
    RunFiles(const RunFiles&) = delete;  // target may point into it
    RunFiles& operator=(const RunFiles&) = delete;
};

// Opens the patch for reading and the target with openTarget.
std::unique_ptr<RunFiles> OpenRunFiles(const std::string& targetPath, const std::string& patchPath,
                                       File (*openTarget)(const std::string&));
// Opens the patch, and copies the target (opened for reading only) into a new file that the run
// writes instead: beside copyPath, put in place by the ReplacementFile's Commit, or, for an empty
// copyPath, a file without a name in the temporary folder. An error in making the copy concerns
// the new file (FileRole::NewPatch), unless it concerns the target.
std::unique_ptr<RunFiles> OpenRunFilesForCopy(const std::string& targetPath,
                                              const std::string& patchPath,
                                              const std::string& copyPath);

}  // namespace tandel
