/*
 * Checks the files named on the command line before a run starts, and makes a patch from any
 * source readable by path. The checks throw FileFailure with the name the user knows, and the two
 * Open functions catch it, print it and return nothing. PatchArgument uses a regular file where it
 * lies and copies piped input into a nameless temporary file that it owns. OpenApplyFiles builds
 * on OpenTargetAndPatch and adds the rules for the output.
 */
#include "Files.h"

#include <memory>

#include "Output.h"
#include "Paths.h"
#include "Quoting.h"
#include "RunError.h"
#include "platform/Errors.h"

namespace tandel::cli {

namespace {

// Why a file of this kind is no file to read or patch.
std::string NotRegular(FileInfo::Kind kind) {
    using Kind = FileInfo::Kind;
    // A folder gets the system's own wording; the other kinds are named in the text below.
    if (kind == Kind::Folder) return Reason(platform::kErrorIsFolder);
    const char* name = kind == Kind::Fifo              ? "a fifo"
                       : kind == Kind::CharacterDevice ? "a character device"
                       : kind == Kind::BlockDevice     ? "a block device"
                       : kind == Kind::Socket          ? "a socket"
                                                       : "not a file";
    return std::string("not a regular file (") + name + ")";
}

// What the file at path is; throws FileFailure naming `name`.
FileInfo InfoOrFailure(const std::string& path, const std::string& name) {
    FileInfo info;
    int error;
    if (!InfoAt(path, info, error)) throw FileFailure{name, Reason(error)};
    return info;
}

// The system's error number of an IoError from the file layer.
int ErrorOf(const IoError& e) {
    // An IoError may carry 0, which gives Reason nothing to describe; it then counts as a full
    // disk.
    return e.error() != 0 ? e.error() : platform::kErrorNoSpace;
}

// Copies everything from input into the file copy; failures name `name` for reading, the
// temporary folder for writing.
void CopyAll(const File& input, const File& copy, const std::string& name) {
    constexpr std::size_t kBuffer = std::size_t{1} << 16;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    for (;;) {
        std::size_t got;
        // Reading and writing have a try block each, because their failures must name different
        // places. The buffer takes 65536 bytes a turn, and a read of 0 bytes is the end of the
        // input.
        try {
            got = ReadUpTo(input, buffer.get(), kBuffer);
        } catch (const IoError& e) {
            throw FileFailure{name, Reason(ErrorOf(e))};
        }
        if (got == 0) return;
        try {
            WriteAll(copy, buffer.get(), got);
        } catch (const IoError& e) {
            throw FileFailure{TemporaryFolder(), Reason(ErrorOf(e))};
        }
    }
}

}  // namespace

const std::string& StandardInput() {
    // The leading NUL keeps this name apart from any real path, which cannot contain one, even a
    // file called "standard input". The length must be given, 1 + 14 = 15, since without it the
    // string would end at the NUL and be empty.
    static const std::string name("\0standard input", 15);
    return name;
}

const std::string& StandardOutput() {
    static const std::string name("\0standard output", 16);
    return name;
}

std::string Shown(const std::string& name) {
    // A leading NUL marks one of the two stream names: it is dropped and the rest put in
    // parentheses, as in (standard input). An empty name goes to Quote.
    if (!name.empty() && name[0] == '\0') return std::string(1, '(').append(name, 1) + ')';
    return Quote(name);
}

int Report(const FileFailure& failure) {
    return FileError(failure.name, failure.reason);
}

// The kind is looked at before the file is opened, since opening a fifo can wait for its other
// end. The file is opened only to learn whether the access is granted; the caller gets the size
// and opens it again later.
int64_t CheckRegularFile(const std::string& path, Access access) {
    const FileInfo info = InfoOrFailure(path, path);
    if (info.kind != FileInfo::Kind::Regular) throw FileFailure{path, NotRegular(info.kind)};
    try {
        File file = access == Access::Read ? OpenForRead(path) : OpenForUpdate(path);
    } catch (const IoError& e) {
        throw FileFailure{path, Reason(ErrorOf(e))};
    }
    return info.size;
}

// The folder tested and the name in the message can differ: for an OUT in a missing folder the
// message names OUT as the user gave it.
void CheckFolder(const std::string& folder, const std::string& name) {
    const FileInfo info = InfoOrFailure(folder, name);
    if (info.kind != FileInfo::Kind::Folder)
        throw FileFailure{name, Reason(platform::kErrorNotFolder)};
    if (const int error = WriteAccess(folder); error != 0) throw FileFailure{name, Reason(error)};
}

void CheckReplaceable(const std::string& path, const std::string& name) {
    FileInfo info;
    int error;
    if (!InfoAt(path, info, error)) {
        // A path where nothing exists yet is fine, as there is nothing to replace. Any other error
        // counts, because it leaves open what is there.
        if (error == platform::kErrorNotFound) return;
        throw FileFailure{name, Reason(error)};
    }
    if (info.kind != FileInfo::Kind::Regular) throw FileFailure{name, NotRegular(info.kind)};
    if (const int denied = WriteAccess(path); denied != 0) throw FileFailure{name, Reason(denied)};
}

std::string FolderOf(const std::string& path) {
    // The folder of "a/b/c" is "a/b", of "c" it is ".", and of "/c" it is "/". A root keeps its
    // separator, since cutting it off would leave an empty string or, for a drive, its current
    // folder.
    const std::size_t separator = path.find_last_of(kPathSeparators);
    if (separator == std::string::npos) return ".";
    // The root, and on Windows a drive's root ("C:\") or its current folder ("C:").
    if (separator == 0 || (separator == 2 && path[1] == ':')) return path.substr(0, separator + 1);
    if (path[separator] == ':') return path.substr(0, separator + 1);
    return path.substr(0, separator);
}

// A separator already at the end is not doubled: "out/" and "p" give "out/p", as "out" and "p" do.
// The folder must not be empty, because the result would then lie in the root.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() &&
        std::string_view(kPathSeparators).find(folder.back()) != std::string_view::npos)
        return folder + name;
    return folder + "/" + name;
}

bool IsFolder(const std::string& path) {
    FileInfo info;
    int error;
    // A path that cannot be looked up counts as no folder, whatever the reason.
    return InfoAt(path, info, error) && info.kind == FileInfo::Kind::Folder;
}

std::optional<uint64_t> SizeAt(const std::string& path) {
    FileInfo info;
    int error;
    // No value means that the lookup failed, which is different from the 0 of an empty file.
    if (!InfoAt(path, info, error)) return std::nullopt;
    return static_cast<uint64_t>(info.size);
}

File UnnamedTemporary() {
    const std::string folder = TemporaryFolder();
    try {
        return OpenNamelessFile(folder);
    } catch (const IoError& e) {
        // The file has no name of its own, so the failure names the folder.
        throw FileFailure{folder, Reason(ErrorOf(e))};
    }
}

// After construction path_ can be opened like any file, while name_ is what messages show. Input
// that cannot be used by path falls through to the copy at the end; the earlier returns are the
// cases that need none.
PatchArgument::PatchArgument(const std::string& argument) : name_(argument) {
    File input;
    if (argument == "-") {
        name_ = StandardInput();
        try {
            input = StandardInputFile();
        } catch (const IoError& e) {
            throw FileFailure{name_, Reason(ErrorOf(e))};
        }
        FileInfo info;
        // If the lookup itself fails, construction goes on, and a real problem shows when the
        // input is read.
        if (InfoOf(input, info) && info.kind == FileInfo::Kind::Folder)
            throw FileFailure{name_, Reason(platform::kErrorIsFolder)};
        // A file given with "<": read as it is, from the start, where the system can name it.
        path_ = StandardInputPath();
        // An empty path means that the system has no name for the input, as with a pipe, and it
        // has to be copied.
        if (!path_.empty()) return;
    } else {
        const FileInfo info = InfoOrFailure(argument, name_);
        if (info.kind == FileInfo::Kind::Regular) {
            CheckRegularFile(argument, Access::Read);
            path_ = argument;
            return;
        }
        // A pipe (also /dev/stdin or <(...)) is read once; a device or a folder is no patch.
        if (info.kind != FileInfo::Kind::Fifo) throw FileFailure{name_, NotRegular(info.kind)};
        try {
            input = OpenForRead(argument);
        } catch (const IoError& e) {
            throw FileFailure{name_, Reason(ErrorOf(e))};
        }
    }
    // A pipe gives its bytes once, so they are kept in a file that can be read again. copy_ is a
    // member because path_ is derived from it and is used long after the constructor is done.
    copy_ = UnnamedTemporary();
    CopyAll(input, copy_, name_);
    path_ = PathOfNamelessFile(copy_);
}

// The patch is looked at even when the target has failed, so that one run reports both faults. A
// piped patch is read to its end here, before the run starts.
std::optional<PatchArgument> OpenTargetAndPatch(const std::string& target, Access access,
                                                const std::string& patch) {
    bool failed = false;
    try {
        CheckRegularFile(target, access);
    } catch (const FileFailure& f) {
        Report(f);
        failed = true;
    }
    std::optional<PatchArgument> source;
    try {
        source.emplace(patch);
    } catch (const FileFailure& f) {
        Report(f);
        failed = true;
    }
    if (failed) return std::nullopt;
    return source;
}

std::optional<PatchArgument> OpenApplyFiles(const std::string& target, const std::string& patch,
                                            const std::optional<std::string>& output) {
    // The output is looked at first, and what is wrong with it said last, after the inputs.
    bool outputIsInput = false;
    std::optional<FileFailure> outputFailure;
    if (output && *output != "-") {
        // If OUT is one of the inputs, the other checks are skipped, so outputIsInput and
        // outputFailure are never both set.
        outputIsInput = SameFile(*output, target) || SameFile(*output, patch);
        try {
            if (!outputIsInput) {
                CheckFolder(FolderOf(*output), *output);
                CheckReplaceable(*output, *output);
            }
        } catch (const FileFailure& f) {
            outputFailure = f;
        }
    }
    // With -o the target is only read, so one that may not be written is accepted; in place it has
    // to open for update.
    std::optional<PatchArgument> source =
        OpenTargetAndPatch(target, output ? Access::Read : Access::Update, patch);
    if (!source) return std::nullopt;
    // path() is compared and not the patch argument, because "-" names no file while the path
    // leads to the one that is read.
    for (const std::string* file : {&target, &source->path()}) {
        if (StandardOutputIs(*file)) {
            Complain("standard output is " + Quote(*file) + ", which the run reads");
            return std::nullopt;
        }
    }
    if (outputIsInput) {
        Complain(Quote(*output) + ": OUT must be neither TARGET nor PATCH");
        return std::nullopt;
    }
    // Reported only once the inputs have passed, although it was found before they were opened.
    if (outputFailure) {
        Report(*outputFailure);
        return std::nullopt;
    }
    return source;
}

}  // namespace tandel::cli
