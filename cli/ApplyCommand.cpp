// tandel-cli apply: writes a patch into its target in place, or the original bytes back.

#include <iostream>
#include <memory>
#include <optional>

#include "Apply.h"
#include "CliHost.h"
#include "Commands.h"
#include "Files.h"
#include "Output.h"
#include "RunReport.h"
#include "RunState.h"

namespace tandel::cli {

namespace {

struct ApplyOptions {
    std::string target, patch;
    bool recover = false, verify = false, force = false;
    bool quiet = false;
};

constexpr const char* kApplyDescription =
    "Writes the blocks of PATCH into TARGET in place, or with --recover its original bytes "
    "back.";
constexpr const char* kApplyText =
    "The whole patch is read and checked before TARGET is opened; a patch with recovery data "
    "is written only into a file that holds, at every record, its old or its new bytes (--force "
    "leaves that comparison out). --verify writes only when 'check' with the same arguments "
    "would exit 0: the target holds every record's old bytes (or, with --recover, its new "
    "bytes); otherwise it prints the state line and the reason and exits 1. A PATCH of - is "
    "read from standard input.";

int Run(const ApplyOptions& o) {
    std::optional<PatchSource> patch = OpenTargetAndPatch(o.target, Access::Update, o.patch);
    if (!patch) return 1;

    CliHost host(o.quiet);
    RunNames names;
    names.patch = patch->name();
    names.target = o.target;
    host.SetNames(names);
    host.NoteInterruptedWrite(o.target, o.patch, o.recover);
    RunState state;
    const ApplyGuard guard = o.verify  ? ApplyGuard::Verify
                             : o.force ? ApplyGuard::Force
                                       : ApplyGuard::Study;
    const ApplyResult result = RunApply(host, state, o.target, patch->path(), o.recover, guard);
    host.ClearProgress();
    switch (result.outcome) {
        case ApplyOutcome::Written:
            host.Say(*msg::ForApply(result, patch->path()));
            return 0;
        case ApplyOutcome::NoRecoveryData:
        case ApplyOutcome::WrongPatch:
            return ReportRefusal(host, result.refusal, o.recover,
                                 result.outcome == ApplyOutcome::NoRecoveryData);
        case ApplyOutcome::NotExpected:
            std::cerr << StateLine(result.state, result.tally) << std::endl;
            Complain(VerifyRefusal(result.state, o.recover));
            return 1;
        case ApplyOutcome::Mismatch:
            host.Say(*msg::ForApply(result, patch->path()));
            Complain("nothing was written; 'tandel-cli check' tells more, --force writes anyway");
            return 1;
        case ApplyOutcome::Failed:
            break;
    }
    return host.Fail(result.failure);
}

}  // namespace

CLI::App* setup_apply(CLI::App& app, Outcome& outcome) {
    auto o = std::make_shared<ApplyOptions>();
    CLI::App* command = AddCommand(app, "apply", kApplyDescription, kApplyText);
    command->add_flag("--recover", o->recover, "Write the original bytes back instead");
    CLI::Option* verify = command->add_flag(
        "--verify", o->verify, "Write only when TARGET is in the state the run expects");
    command->add_flag("--force", o->force, "Write even when TARGET does not match the patch")
        ->excludes(verify);
    AddQuiet(*command, o->quiet);
    command->add_option("TARGET", o->target, "The file to change in place")->required();
    command->add_option("PATCH", o->patch, "The patch file; - for standard input")->required();
    command->callback([command, o, &outcome] {
        CheckLeftOver(*command);
        outcome.status = Run(*o);
    });
    return command;
}

}  // namespace tandel::cli
