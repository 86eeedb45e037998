/*
 * Opens what a run on a patch needs and labels each I/O error with the role of the file it
 * concerns. Both opening functions check the path lengths first, then open the patch, then the
 * target, and return one heap object holding it all. They differ in the target: one opens it
 * directly and stores a failure for later, the other copies it and throws at once. The rest builds
 * names for temporary files.
 */
#include "FileIo.h"

#include <algorithm>

#include "Paths.h"
#include "RunError.h"
#include "platform/Errors.h"
#include "platform/Random.h"

namespace tandel {

File OpenAs(FileRole role, File (*open)(const std::string&), const std::string& path) {
    try {
        File file = open(path);
        file.Concerns(role);
        return file;
    } catch (IoError& e) {
        // When open throws there is no File yet to carry the role, so the error itself gets it.
        e.Concern(role);
        throw;
    }
}

std::unique_ptr<RunFiles> OpenRunFiles(const std::string& targetPath, const std::string& patchPath,
                                       File (*openTarget)(const std::string&)) {
    CheckPathLength(targetPath);
    CheckPathLength(patchPath);
    // On the heap, so that target, which can point at the member ownTarget, stays valid when the
    // result is handed on.
    auto run = std::make_unique<RunFiles>();
    RunFiles& files = *run;
    files.patch = OpenAs(FileRole::Patch, OpenForRead, patchPath);
    try {
        files.ownTarget = OpenAs(FileRole::Target, openTarget, targetPath);
        files.targetSize = static_cast<uint64_t>(SizeOf(files.ownTarget));
        files.target = &files.ownTarget;
    } catch (const RunError&) {
        // SizeOf can throw after the open succeeded, so the handle is dropped here; target is
        // still null, as it is set last.
        files.ownTarget = File();
        files.targetError = std::current_exception();
    }
    return run;
}

std::unique_ptr<RunFiles> OpenRunFilesForCopy(const std::string& targetPath,
                                              const std::string& patchPath,
                                              const std::string& copyPath) {
    CheckPathLength(targetPath);
    CheckPathLength(patchPath);
    auto run = std::make_unique<RunFiles>();
    RunFiles& files = *run;
    files.patch = OpenAs(FileRole::Patch, OpenForRead, patchPath);
    const File target = OpenAs(FileRole::Target, OpenForRead, targetPath);
    try {
        if (copyPath.empty()) {
            files.nameless = std::make_shared<File>(OpenNamelessFile(TemporaryFolder()));
            files.target = files.nameless.get();
        } else {
            files.replacement.emplace(copyPath);
            files.target = &files.replacement->file();
        }
        CopyWholeFile(target, *files.target);
        files.targetSize = static_cast<uint64_t>(SizeOf(*files.target));
    } catch (IoError& e) {
        e.Concern(FileRole::NewPatch);
        throw;
    }
    return run;
}

void File::Fail(int err) const {
    IoError error(platform::IoCodeOf(err), err);
    error.Concern(role_, folder_);
    throw error;
}

void File::FailWithCode(int code) const {
    IoError error(code);
    error.Concern(role_, folder_);
    throw error;
}

namespace {

constexpr std::size_t kNameMax = 255;  // the longest file name the systems take, in bytes
constexpr const char kPartTag[] = ".part-";
constexpr std::size_t kRandomLength = 6;

}  // namespace

std::string TemporaryPrefix(const std::string& finalName) {
    // 255 - 1 (dot) - 6 (tag) - 6 (random letters) leaves 242 bytes of finalName.
    const std::size_t room = kNameMax - 1 - (sizeof kPartTag - 1) - kRandomLength;
    std::size_t keep = std::min(room, finalName.size());
    // Steps back while the first byte cut off is a UTF-8 continuation byte, so no character is
    // split: a two-byte one at 241 and 242 lowers keep from 242 to 241.
    while (keep > 0 && keep < finalName.size() &&
           (static_cast<unsigned char>(finalName[keep]) & 0xC0) == 0x80)
        --keep;
    std::string prefix(1, '.');
    prefix.append(finalName, 0, keep);
    return prefix.append(kPartTag);
}

namespace platform {

std::string RandomLetters(std::size_t n) {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string letters(n, ' ');
    RandomBytes(reinterpret_cast<unsigned char*>(letters.data()), n);
    // The - 1 leaves out the terminating null, giving 62 characters: byte 200 becomes index 14,
    // 'O'.
    for (char& c : letters) c = kChars[static_cast<unsigned char>(c) % (sizeof kChars - 1)];
    return letters;
}

}  // namespace platform

}  // namespace tandel
