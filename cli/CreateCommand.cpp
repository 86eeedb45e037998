// tandel-cli create: compares two files and writes their differing blocks to a patch.

#include <iostream>
#include <memory>
#include <optional>

#include "CliHost.h"
#include "Commands.h"
#include "Compression.h"
#include "Create.h"
#include "FileIo.h"
#include "Files.h"
#include "Messages.h"
#include "Output.h"
#include "Paths.h"
#include "RunState.h"
#include "Usage.h"
#include "platform/Random.h"

namespace tandel::cli {

namespace {

struct CreateOptions {
    std::string original, modified;
    std::optional<std::string> folder, output, compress;
    bool recovery = false;
    bool quiet = false;
};

constexpr const char* kCreateDescription =
    "Compares ORIGINAL with MODIFIED and writes every 4-byte block that differs to a patch.";
constexpr const char* kCreateText =
    "The patch is FOLDER/<name of ORIGINAL>.TDP (FOLDER defaults to the current folder and "
    "must be an existing folder), or PATH with -o (a folder there takes the patch under its "
    "usual name); -o - writes it to standard output. An existing patch of that name is "
    "replaced only once the new one is complete. On success the patch's path, its records "
    "and its size follow the message.\n"
    "A PATH ending in .zst or .gz gets the patch compressed with zstd or gzip; --compress "
    "chooses for any PATH (none writes plain text). Decompressed, it is the plain patch; apply, "
    "check and show read either kind, told by its content.";

// Where the patch goes: the path the run writes, and the name messages give it.
struct Destination {
    std::string path, name;
    bool toStdout = false;
};

// The compression the patch is written with: the one asked for, else the one its name asks for.
Compression CompressionFor(const CreateOptions& o, const Destination& d) {
    if (o.compress) return *CompressionNamed(*o.compress);
    return d.toStdout ? Compression::None : CompressionOfName(d.path);
}

Destination PickDestination(const CreateOptions& o) {
    const std::string name = FileNameOf(o.original) + ".TDP";
    Destination d;
    if (o.output && *o.output == "-") {
        // The patch is written whole into the temporary folder first, so that nothing of a run
        // that fails reaches standard output.
        d.toStdout = true;
        d.name = StandardOutput();
        const std::string folder = TemporaryFolder();
        CheckFolder(folder, folder);
        do {
            d.path = JoinPath(folder, "tandel-cli-" + platform::RandomLetters(12) + ".TDP");
        } while (Exists(d.path));
        return d;
    }
    if (o.output) {
        d.path = IsFolder(*o.output) ? JoinPath(*o.output, name) : *o.output;
        d.name = d.path;
        CheckFolder(FolderOf(d.path), d.name);
    } else {
        d.path = o.folder ? JoinPath(*o.folder, name) : name;
        d.name = d.path;
        CheckFolder(o.folder.value_or("."), o.folder.value_or(d.name));
    }
    CheckReplaceable(d.path, d.name);
    return d;
}

// Copies the finished patch at path to standard output and removes it; stops at the first
// write that fails.
void SendToStdout(const std::string& path) {
    const File patch = OpenForRead(path);
    RemoveFile(path);
    ForgetOnSignal();
    SendFile(patch);
}

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int Run(const CreateOptions& o) {
    bool failed = false;
    const std::string* inputs[2] = {&o.original, &o.modified};
    for (int k = 0; k < 2; ++k) {
        try {
            CheckRegularFile(*inputs[k], Access::Read);
        } catch (const FileFailure& f) {
            Report(f);
            failed = true;
        }
    }
    Destination d;
    try {
        d = PickDestination(o);
    } catch (const FileFailure& f) {
        Report(f);
        if (o.folder && f.name == *o.folder && !IsFolder(*o.folder))
            Complain("FOLDER must be an existing folder; -o " + Quote(*o.folder) +
                     " writes the patch to that path");
        return 1;
    }
    if (failed) return 1;
    // Output into one of the inputs would land in a file the run reads.
    for (const std::string* input : inputs) {
        if (StandardOutputIs(*input)) {
            Complain("standard output is " + Quote(*input) + ", which the run reads");
            return 1;
        }
    }

    CliHost host(o.quiet, d.toStdout);
    host.CountComparedLength();
    host.SetPatchPath(d.path);
    RunNames names;
    names.original = o.original;
    names.modified = o.modified;
    // The patch for standard output is made in the temporary folder: its errors concern that.
    names.newPatch = d.toStdout ? FolderOf(d.path) : d.name;
    host.SetNames(names);
    // That patch never stays there, however the run ends.
    if (d.toStdout) RemoveOnSignal(d.path);
    RunState state;
    const Compression compression = CompressionFor(o, d);
    const tandel::CreateResult result =
        tandel::RunCreate(host, state, o.original, o.modified, o.recovery, compression);
    host.ClearProgress();
    if (result.outcome == tandel::CreateOutcome::Failed) {
        if (d.toStdout) RemoveFile(d.path);
        return host.Fail(result.failure);
    }
    if (d.toStdout && result.outcome == tandel::CreateOutcome::Created) {
        try {
            SendToStdout(d.path);
        } catch (const IoError& e) {
            RemoveFile(d.path);
            RunFailure failure = FailureOf(e);
            failure.file = FileRole::NewPatch;
            return host.Fail(failure);
        }
        // The success is told once the last byte is delivered, and only then.
        if (OutputFailed()) return 1;
    }
    if (const auto message = msg::ForCreate(result)) host.Say(*message);
    if (result.outcome != tandel::CreateOutcome::Created) return 1;
    if (o.quiet) return 0;
    const std::string report =
        Shown(d.name) + ": " + Count(result.records, "record", "records") +
        (o.recovery ? " with recovery data, " : ", ") + Count(result.bytes, "byte", "bytes") +
        (compression != Compression::None
             ? std::string(" compressed with ") + CompressionName(compression)
             : "");
    PrintLines(report, d.toStdout ? platform::Stream::Error : platform::Stream::Output);
    return 0;
}

}  // namespace

CLI::App* setup_create(CLI::App& app, Outcome& outcome) {
    auto o = std::make_shared<CreateOptions>();
    CLI::App* command = AddCommand(app, "create", kCreateDescription, kCreateText);
    command->add_flag("--recovery", o->recovery,
                      "Also store the original bytes, so that the patch can be undone");
    command->add_option("-o,--output", o->output, "Write the patch to PATH; - for standard output")
        ->type_name("PATH");
    command
        ->add_option("--compress", o->compress,
                     "Compress the patch with zstd or gzip, or not (none); by default as PATH "
                     "ends (.zst, .gz)")
        ->type_name("KIND")
        ->check(CLI::IsMember({"zstd", "gzip", "none"}));
    AddQuiet(*command, o->quiet);
    command->add_option("ORIGINAL", o->original, "The original file")->required();
    command->add_option("MODIFIED", o->modified, "The modified copy")->required();
    command->add_option("FOLDER", o->folder, "The folder for the patch (default: the current one)");
    command->callback([command, o, &outcome] {
        CheckLeftOver(*command);
        if (o->folder && o->folder->empty()) throw UsageError{"create", "FOLDER must not be empty"};
        if (o->output && o->output->empty()) throw UsageError{"create", "PATH must not be empty"};
        if (o->folder && o->output) throw UsageError{"create", "FOLDER and -o do not go together"};
        outcome.status = Run(*o);
    });
    return command;
}

}  // namespace tandel::cli
