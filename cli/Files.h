// The files a command names, checked before a run starts so that a file that cannot be used is
// reported by its name with the system's reason; and a patch read from standard input or a pipe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FileIo.h"

namespace tandel::cli {

// A file that cannot be used: its name as the user gave it, and why.
struct FileFailure {
    std::string name;
    std::string reason;
};

// Prints the failure as "tandel-cli: NAME: reason"; status 1.
int Report(const FileFailure& failure);

// How a command uses a file: only reads it, or also writes it.
enum class Access { Read, Update };

// Checks that path names a regular file (also through links) that opens for access; its size.
// Throws FileFailure.
int64_t CheckRegularFile(const std::string& path, Access access);
// Checks that folder is a folder in which a new file can be made; failures name `name`.
void CheckFolder(const std::string& folder, const std::string& name);
// Checks that a new file can take path's place: path is not there, or is a regular file that
// may be written (also through a link). Failures name `name`.
void CheckReplaceable(const std::string& path, const std::string& name);
// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);
// folder and name joined with one "/" (none after a folder that ends in a separator).
std::string JoinPath(const std::string& folder, const std::string& name);
// True when path names an existing folder.
bool IsFolder(const std::string& path);
// The size of the file at path, when it can be told.
std::optional<uint64_t> SizeAt(const std::string& path);

// The names standard input and standard output go by where a file's name is kept: no path
// holds a NUL byte, so that no file is ever taken for them.
const std::string& StandardInput();
const std::string& StandardOutput();
// A name as messages show it: quoted where it needs to be (see Quote), standard input and
// standard output as "(standard input)" and "(standard output)".
std::string Shown(const std::string& name);

// The patch a command reads. A regular file is read by its path; standard input ("-"), a pipe or
// a fifo, which can be read only once, is first copied whole into a temporary file that goes
// when it is closed (so that nothing is left behind), and read through the path the system gives
// it while it is open.
class PatchArgument {
  public:
    // Opens the patch the argument names; throws FileFailure.
    explicit PatchArgument(const std::string& argument);
    // The path the runs open.
    const std::string& path() const { return path_; }
    // The name messages give it: the argument, or StandardInput().
    const std::string& name() const { return name_; }

  private:
    std::string path_, name_;
    File copy_;
};

// A temporary file in the system's temporary folder that goes when it is closed; the temporary
// folder's failure otherwise. Throws FileFailure.
File UnnamedTemporary();

// Checks that target is a regular file that can be opened for access and opens patch, reporting
// every problem of either; the patch, or nothing when either is not usable.
std::optional<PatchArgument> OpenTargetAndPatch(const std::string& target, Access access,
                                                const std::string& patch);

// OpenTargetAndPatch for an application, the target opened to be written unless the patched
// copy goes to output; also refuses standard output that is the target or the patch (the
// messages would land in a file the run reads) and, for an output that is not "-", an output that
// is the target or the patch or that cannot be made.
std::optional<PatchArgument> OpenApplyFiles(const std::string& target, const std::string& patch,
                                            const std::optional<std::string>& output);

}  // namespace tandel::cli
