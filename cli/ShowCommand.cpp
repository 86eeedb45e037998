// tandel-cli show: lists the records of a patch, and what a target holds at each of them.

#include <memory>
#include <optional>
#include <vector>

#include "Apply.h"
#include "CliHost.h"
#include "Commands.h"
#include "Files.h"
#include "Output.h"
#include "RunReport.h"
#include "ShowFormat.h"

namespace tandel::cli {

namespace {

struct ShowOptions {
    // Filled by the command line parser and read by Run. The target is optional rather than an
    // empty string, because its presence alone decides whether the target's columns are shown.
    std::string patch;
    std::optional<std::string> target;
    bool quiet = false;
};

constexpr const char* kShowDescription =
    "Lists the records of PATCH, and with TARGET what TARGET holds at each of them.";
constexpr const char* kShowText =
    "Prints one line per record of PATCH: its offset, its old bytes (-- without recovery "
    "data), ->, its new bytes in file order and the new bytes as text. With TARGET also the "
    "bytes TARGET holds there and a mark: = unpatched, * patched, ~ both (the new and the old "
    "bytes agree there), ! neither, ? not the new bytes and no recovery data to tell more; "
    "then the state line of 'check'. The columns stay as they are for scripts. A PATCH of - is "
    "read from standard input.";

// Streams the records of the patch to stdout, once it has been read through and found whole as
// an application run without --recover reads it.
int Run(const ShowOptions& o) {
    // Both arguments are tried before giving up, so one call reports a bad PATCH and a bad TARGET
    // together. The source is built inside the try but must outlive it, as its path is read by
    // RunShow; hence the optional.
    bool failed = false;
    std::optional<PatchArgument> source;
    try {
        source.emplace(o.patch);
    } catch (const FileFailure& f) {
        Report(f);
        failed = true;
    }
    if (o.target) {
        try {
            CheckRegularFile(*o.target, Access::Read);
        } catch (const FileFailure& f) {
            Report(f);
            failed = true;
        }
    }
    if (failed) return 1;

    CliHost host(o.quiet);
    RunNames names;
    names.patch = source->name();
    names.target = o.target.value_or("");
    host.SetNames(names);
    // The lines go out 64 KiB at a time while the patch is read.
    struct Listing : ShowLook {
        const ShowOptions& o;
        // Made in Begin, because the column widths depend on the record length, which is known
        // only there. Record dereferences it, so Begin has to come first.
        std::optional<ShowFormat> format;
        std::string out;
        explicit Listing(const ShowOptions& options) : o(options) {}
        void Write() {
            // With quiet the text is dropped but still cleared, so the buffer stays small while
            // the whole patch is read and checked all the same.
            if (!o.quiet) WriteOut(out);
            out.clear();
        }
        void Begin(const RecordShape& shape, uint64_t records) override {
            // A patch without records has no length of its own; 4 gives the header its columns.
            format.emplace(records > 0 ? shape.RecordLength() : 4, o.target.has_value());
            out = format->Header();
        }
        void Record(const PatchEntry& entry, const uint8_t* held, std::size_t available,
                    const RecordFinding* finding) override {
            format->Append(out, entry, held, available, finding);
            // Written once 65536 bytes are reached, so the buffer passes that size by less than
            // one line. The rest waits for the last Write in Run.
            if (out.size() >= (std::size_t{1} << 16)) Write();
        }
    } listing(o);
    RunState state;
    const ShowResult result = RunShow(host, state, source->path(), o.target, listing);
    host.ClearProgress();
    switch (result.outcome) {
        case ShowOutcome::Listed:
            break;
        case ShowOutcome::WrongPatch:
            // The listing reads the patch in the applying direction, so the data is called the new
            // bytes.
            return ReportRefusal(host, result.refusal, false, false);
        case ShowOutcome::Failed:
            return host.Fail(result.failure);
    }
    // The same rule as in Begin. For 0 records Summary leaves the length out.
    const std::size_t length = result.records > 0 ? result.shape.RecordLength() : 4;
    listing.out += o.target
                       ? Fitted(StateLine(result.state, result.tally), platform::Stream::Output)
                       : ShowFormat::Summary(result.records, length, result.shape.withOther);
    listing.Write();
    // The target's state does not change the status: a mismatch is listed and still gives 0,
    // unlike in CheckStatus.
    return 0;
}

}  // namespace

CLI::App* setup_show(CLI::App& app, Outcome& outcome) {
    // The parser writes into the options and runs the callback after this function has returned.
    // The callback's copy of the pointer keeps them alive; outcome is held by reference and must
    // outlive the parsing.
    auto o = std::make_shared<ShowOptions>();
    CLI::App* command = AddCommand(app, "show", kShowDescription, kShowText);
    AddQuiet(*command, o->quiet);
    command->add_option("PATCH", o->patch, "The patch file; - for standard input")->required();
    command->add_option("TARGET", o->target, "A file to compare every record with");
    command->callback([command, o, &outcome] {
        CheckLeftOver(*command);
        outcome.status = Run(*o);
    });
    return command;
}

}  // namespace tandel::cli
