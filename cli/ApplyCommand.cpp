// tandel-cli apply: writes a patch into its target in place, or the original bytes back.

#include <iostream>
#include <memory>
#include <optional>

#include "Apply.h"
#include "CliHost.h"
#include "Commands.h"
#include "FileIo.h"
#include "Files.h"
#include "Output.h"
#include "Quoting.h"
#include "RunReport.h"
#include "RunState.h"
#include "UndoStore.h"
#include "Usage.h"

namespace tandel::cli {

namespace {

// The callback refuses an empty OUT and the parser refuses --verify together with --force, so Run
// relies on neither combination reaching it.
struct ApplyOptions {
    std::string target, patch;
    bool recover = false, verify = false, force = false;
    bool noUndo = false;
    // No value means that TARGET is changed in place; "-" sends the patched copy to standard
    // output; anything else is the path of the copy.
    std::optional<std::string> output;
    bool quiet = false;
};

constexpr const char* kApplyDescription =
    "Writes the blocks of PATCH into TARGET in place, or with --recover its original bytes "
    "back.";
constexpr const char* kApplyText =
    "TARGET is opened first and read beside the patch: every line of PATCH is checked, and a "
    "patch with recovery data is compared with TARGET, before a byte of TARGET changes. Such a "
    "patch is written only into a file that holds, at every record, its old or its new bytes "
    "(--force leaves that comparison out). --verify writes only when 'check' with the same "
    "arguments would exit 0: the target holds every record's old bytes (or, with --recover, its "
    "new bytes); otherwise it prints the state line and the reason and exits 1.\n"
    "Before TARGET changes, the bytes the run will replace are kept as undo data in "
    "$XDG_STATE_HOME/tandel/undo (else ~/.local/state/tandel/undo), so that 'tandel-cli undo "
    "TARGET' puts them back; --no-undo keeps none. With -o, TARGET stays as it is and the "
    "patched copy goes to OUT (- for standard output), only once it is complete; no undo data "
    "is needed then. A PATCH of - is read from standard input.";

// Without either flag the run gets Study, the comparison that the help text describes for patches
// with recovery data.
ApplyGuard GuardOf(const ApplyOptions& o) {
    return o.verify ? ApplyGuard::Verify : o.force ? ApplyGuard::Force : ApplyGuard::Study;
}

// Sends the patched copy, complete, to standard output.
int SendCopy(CliHost& host, const File& copy) {
    try {
        SendFile(copy);
    } catch (const IoError& e) {
        // A failure that names no file is charged to NewPatch, which Run has named standard
        // output, so that Fail has a name to print before the reason.
        RunFailure failure = FailureOf(e);
        if (failure.file == FileRole::None) failure.file = FileRole::NewPatch;
        return host.Fail(failure);
    }
    return FinishOutput(0);
}

int Run(const ApplyOptions& o) {
    const ApplyGuard guard = GuardOf(o);
    // Everything that is wrong with the files has been reported by the time this returns empty, so
    // only the status is left to give. The PatchArgument has to outlive RunApply: for a piped
    // patch it owns the temporary copy that path() leads to.
    std::optional<PatchArgument> patch = OpenApplyFiles(o.target, o.patch, o.output);
    if (!patch) return 1;
    const bool toStdout = o.output && *o.output == "-";
    CliHost host(o.quiet, toStdout);
    RunNames names;
    // Messages use name(), the run reads path(). They differ for a PATCH of "-", where the name is
    // the one for standard input and the path is where its bytes can be read.
    names.patch = patch->name();
    names.target = o.target;
    if (o.output) names.newPatch = toStdout ? StandardOutput() : *o.output;
    host.SetNames(names);
    UndoStore store(UndoStore::DefaultFolder());
    // Undo data is kept only for a change in place, without --no-undo, and when there is a folder
    // to keep it in. In the other cases RunApply gets a null store.
    const bool undo = !o.output && !o.noUndo && !store.folder().empty();
    // This must come before RunApply, because the host stays silent about a partly written target
    // until it has been called. With -o TARGET is not written, so there is nothing to note.
    if (!o.output) host.NoteInterruptedWrite(o.target, o.patch, o.recover, undo);
    // A copy for standard output is made without a name, and sent once it is complete.
    RunState state;
    // The last argument has three forms: no value for a change in place, an empty string for the
    // unnamed copy, and a path for OUT. The empty std::string becomes an optional that holds a
    // value, which is what sets it apart from the first form.
    const ApplyResult result =
        RunApply(host, state,
                 ApplyRequest(o.target, patch->path(), o.recover, guard, undo ? &store : nullptr,
                              toStdout ? std::string() : o.output));
    // The copy is delivered before ReportApply runs, so that a failed delivery ends with its own
    // status and no success is told.
    if (result.copy)
        if (const int error = SendCopy(host, *result.copy); error != 0) return error;
    return ReportApply(host, result, patch->path(), o.recover);
}

}  // namespace

CLI::App* setup_apply(CLI::App& app, Outcome& outcome) {
    // The parser fills these fields after this function has returned, so they live in a shared_ptr
    // that the callback's copy keeps alive.
    auto o = std::make_shared<ApplyOptions>();
    CLI::App* command = AddCommand(app, "apply", kApplyDescription, kApplyText);
    command->add_flag("--recover", o->recover, "Write the original bytes back instead");
    CLI::Option* verify = command->add_flag(
        "--verify", o->verify, "Write only when TARGET is in the state the run expects");
    command->add_flag("--force", o->force, "Write even when TARGET does not match the patch")
        ->excludes(verify);
    CLI::Option* noUndo =
        command->add_flag("--no-undo", o->noUndo, "Keep no undo data of this application");
    // Undo data is not made with -o in any case, so --no-undo beside it is refused as wrong usage.
    command
        ->add_option("-o,--output", o->output,
                     "Leave TARGET as it is and write the patched copy to OUT; - for standard "
                     "output")
        ->type_name("OUT")
        ->excludes(noUndo);
    AddQuiet(*command, o->quiet);
    command->add_option("TARGET", o->target, "The file to change in place")->required();
    command->add_option("PATCH", o->patch, "The patch file; - for standard input")->required();
    command->callback([command, o, &outcome] {
        CheckLeftOver(*command);
        // Run would pass an empty OUT on as the empty string that asks RunApply for an unnamed
        // copy, so it is stopped here, before a file is opened.
        if (o->output && o->output->empty()) throw UsageError{"apply", "OUT must not be empty"};
        outcome.status = Run(*o);
    });
    return command;
}

}  // namespace tandel::cli
