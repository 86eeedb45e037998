// tandel-cli check: tells the state a target is in before a patch is applied, writing nothing.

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

struct CheckOptions {
    std::string target, patch;
    bool recover = false;
    bool quiet = false;
};

constexpr const char* kCheckDescription =
    "Tells whether TARGET is unpatched, patched, partly patched or neither, writing nothing.";
constexpr const char* kCheckText =
    "Reads PATCH as 'apply' would and compares every record with TARGET. Prints one line "
    "whose first word is the state: unpatched, patched, partly-patched, mismatch or unknown "
    "(no recovery data, and not every record finds its new bytes); scripts may rely on that "
    "word. A PATCH of - is read from standard input.\n"
    "Exit status: 0 when the run asked for can start (unpatched, or patched with --recover), "
    "3 when it is already done, 4 for any other state, 1 for errors, 2 for wrong usage.";

int Run(const CheckOptions& o) {
    // Read access is enough, since a check writes nothing; a write-protected TARGET can be
    // checked. If TARGET and PATCH are both at fault, both have been reported when this returns
    // empty.
    std::optional<PatchArgument> patch = OpenTargetAndPatch(o.target, Access::Read, o.patch);
    if (!patch) return 1;

    CliHost host(o.quiet);
    RunNames names;
    names.patch = patch->name();
    names.target = o.target;
    host.SetNames(names);
    RunState state;
    const CheckResult result = RunCheck(host, state, o.target, patch->path(), o.recover);
    // The state line below goes out through PrintLines and not through Say, which would remove the
    // progress line itself, so it is removed here first.
    host.ClearProgress();
    // Failed alone leaves the switch and ends in Fail; the other outcomes return their own status.
    switch (result.outcome) {
        case CheckOutcome::Studied:
            // With --quiet the state is told by the exit status alone, so the status is worked out
            // whether or not the line is printed.
            if (!o.quiet)
                PrintLines(StateLine(result.state, result.tally), platform::Stream::Output);
            return CheckStatus(result.state, o.recover);
        // Both outcomes carry a refusal and share one report; the last argument tells it which of
        // the two it was.
        case CheckOutcome::NoRecoveryData:
        case CheckOutcome::WrongPatch:
            return ReportRefusal(host, result.refusal, o.recover,
                                 result.outcome == CheckOutcome::NoRecoveryData);
        case CheckOutcome::Failed:
            break;
    }
    return host.Fail(result.failure);
}

}  // namespace

CLI::App* setup_check(CLI::App& app, Outcome& outcome) {
    // Shared with the callback, because parsing writes into the fields after this function has
    // returned.
    auto o = std::make_shared<CheckOptions>();
    CLI::App* command = AddCommand(app, "check", kCheckDescription, kCheckText);
    command->add_flag("--recover", o->recover, "Check for a recovery instead of an application");
    AddQuiet(*command, o->quiet);
    command->add_option("TARGET", o->target, "The file to check")->required();
    command->add_option("PATCH", o->patch, "The patch file; - for standard input")->required();
    command->callback([command, o, &outcome] {
        // Words left over end the command with a UsageError before Run touches a file. The
        // callback holds outcome by reference, so the caller must keep it alive until parsing is
        // over.
        CheckLeftOver(*command);
        outcome.status = Run(*o);
    });
    return command;
}

}  // namespace tandel::cli
