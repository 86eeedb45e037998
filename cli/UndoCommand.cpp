// tandel-cli undo: puts back the bytes the latest application to a target replaced, from the
// undo data every application keeps; or lists that data.

#include <ctime>
#include <iostream>
#include <memory>
#include <optional>

#include "Apply.h"
#include "CliHost.h"
#include "Commands.h"
#include "Files.h"
#include "Output.h"
#include "Quoting.h"
#include "RunReport.h"
#include "RunState.h"
#include "UndoStore.h"
#include "Usage.h"

namespace tandel::cli {

namespace {

// Filled by the parser through the bindings in setup_undo and read by Run and List. target may
// stay unset only together with --list; the command's callback refuses any other run without it,
// so Run may dereference it once the list branch has returned.
struct UndoOptions {
    std::optional<std::string> target;
    bool list = false, force = false;
    bool quiet = false;
};

constexpr const char* kUndoDescription =
    "Puts back the bytes the latest application to TARGET replaced, or lists the undo data kept.";
constexpr const char* kUndoText =
    "Every application (apply, apply --recover, and the window's) keeps, before TARGET "
    "changes, a patch with recovery data of the bytes it replaces, in "
    "$XDG_STATE_HOME/tandel/undo (else ~/.local/state/tandel/undo). undo applies the latest "
    "one for TARGET that is not undone yet with --recover, after the comparison apply makes: "
    "TARGET must hold, at every record, what the application wrote or what it replaced "
    "(--force leaves that out); bytes the application added at the end of TARGET are cut off "
    "again. --list shows what is kept: when, which target, which patch, records and size. The "
    "newest 20 applications are kept, and at most 1 GiB of undo data, the newest always.";

// A time as the local date and time.
std::string When(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    // The two systems take the arguments in opposite order: the result first on Windows, the time
    // first elsewhere.
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    // The format gives 19 characters for a four-digit year, as in "2024-05-01 12:00:00", plus the
    // terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int List(const UndoOptions& o, const UndoStore& store) {
    // Entries are matched by comparing whole strings with the stored target, so a relative path is
    // made absolute first.
    const std::string target = o.target ? AbsolutePath(*o.target) : "";
    std::string out;
    for (const UndoEntry& e : store.List()) {
        if (o.target && e.target != target) continue;
        // "apply" carries two blanks to reach the seven letters of "recover", which keeps the
        // columns after it in line.
        out += When(e.time) + "  " + (e.recovered ? "recover" : "apply  ") + "  " +
               Quote(e.target) + "  " + Quote(e.patch) + "  " + std::to_string(e.records) +
               (e.records == 1 ? " record, " : " records, ") + std::to_string(e.bytes) + " bytes" +
               (e.undone ? ", undone" : "") + "\n";
    }
    // The text goes out in one piece. A listing without entries is still a success, and --quiet
    // changes the output but not the status.
    if (!o.quiet) WriteOut(out);
    return 0;
}

int Run(const UndoOptions& o) {
    UndoStore store(UndoStore::DefaultFolder());
    if (store.folder().empty()) {
        Complain("no folder for undo data: neither XDG_STATE_HOME nor HOME is set");
        return 1;
    }
    // Listing comes before the target is checked, so the undo data of a file that has since been
    // deleted can still be listed.
    if (o.list) return List(o, store);
    try {
        CheckRegularFile(*o.target, Access::Update);
    } catch (const FileFailure& f) {
        return Report(f);
    }
    CliHost host(o.quiet);
    RunNames names;
    names.target = *o.target;
    host.SetNames(names);
    host.NoteInterruptedWrite(*o.target, "", true, false);
    RunState state;
    const UndoResult result = RunUndo(host, state, store, *o.target, o.force);
    host.ClearProgress();
    // Each case but Failed returns by itself; Failed leaves the switch for the common end below.
    switch (result.outcome) {
        case UndoOutcome::Undone:
            if (!o.quiet)
                PrintLines("Undone: " + Quote(*o.target) + " holds again what it held before the " +
                               (result.entry.recovered ? "recovery" : "application") + " of " +
                               When(result.entry.time) + " (" + Quote(result.entry.patch) + ")",
                           platform::Stream::Output);
            return 0;
        case UndoOutcome::NothingToUndo:
            Complain(Quote(*o.target) + ": no application to undo");
            return 1;
        case UndoOutcome::Refused:
            // A mismatch is the one refusal that lies in the target's bytes, and --force gets past
            // it because it leaves out the comparison. The other refusals concern the undo data
            // itself, so no such hint is given for them.
            if (result.apply.outcome == ApplyOutcome::Mismatch) {
                host.Say(*msg::ForApply(result.apply, store.PatchPath(result.entry)));
                Complain("nothing was written: " + Quote(*o.target) +
                         " has changed since; --force undoes anyway");
                return 1;
            }
            Complain("the undo data " + Quote(store.PatchPath(result.entry)) + " is refused");
            return 1;
        case UndoOutcome::Failed:
            break;
    }
    // Which undo data is used is known only after RunUndo has chosen an entry, so the names are
    // set a second time before the failure is told.
    names.patch = store.PatchPath(result.entry);
    host.SetNames(names);
    host.Fail(result.failure);
    // RunApply sets targetChanged just before its first write, so an earlier failure, such as one
    // in reading the undo data, does not add this message.
    if (result.apply.targetChanged) host.SayPartlyWritten(true);
    return 1;
}

}  // namespace

CLI::App* setup_undo(CLI::App& app, Outcome& outcome) {
    // The parser writes into these fields after this function has returned. The callback's copy of
    // the pointer keeps them alive as long as the command.
    auto o = std::make_shared<UndoOptions>();
    CLI::App* command = AddCommand(app, "undo", kUndoDescription, kUndoText);
    CLI::Option* list = command->add_flag("--list", o->list, "List the undo data kept");
    command->add_flag("--force", o->force, "Undo even when TARGET has changed since")
        ->excludes(list);
    AddQuiet(*command, o->quiet);
    command->add_option("TARGET", o->target, "The file to put back");
    command->callback([command, o, &outcome] {
        // Words left over are reported first, since a mistyped option is a likelier mistake than
        // the missing path that the next line would name.
        CheckLeftOver(*command);
        // TARGET is not marked as required in the parser because --list works without it. Main
        // catches this error and ends with status 2.
        if (!o->list && !o->target) throw UsageError{"undo", "wrong number of arguments"};
        outcome.status = Run(*o);
    });
    return command;
}

}  // namespace tandel::cli
