// tandel-cli show: lists the records of a patch, and what a target holds at each of them.

#include <memory>
#include <optional>
#include <vector>

#include "CliHost.h"
#include "Commands.h"
#include "FileIo.h"
#include "Files.h"
#include "Inspect.h"
#include "Messages.h"
#include "Output.h"
#include "PatchDiagnosis.h"
#include "PatchRead.h"
#include "RunError.h"
#include "ShowFormat.h"

namespace tandel::cli {

namespace {

struct ShowOptions {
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
// an application run without --recover reads it. Both readings go through the one open patch.
int Run(const ShowOptions& o) {
    bool failed = false;
    std::optional<PatchSource> source;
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
    host.SetPatch(source->path(), source->name(),
                  [&] { return FindRefusal(source->path(), false, std::nullopt); });
    host.ErrorsConcern(source->name());
    const auto write = [&](const std::string& text) {
        if (!o.quiet) WriteOut(text);
    };
    try {
        const File patchFile = OpenForRead(source->path());
        // First reading: every line must be a record of the first one's shape.
        RecordShape shape;
        uint64_t count = 0, end = 0;
        bool overlap = false;
        {
            LineReader reader(patchFile, 0, -1);
            const RecordStatus status =
                reader.ForEachRecord(false, shape, [&](const PatchRecord& r) {
                    if (count++ > 0 && r.offset < end) overlap = true;
                    end = std::max(end, r.offset + shape.RecordLength());
                });
            if (status != RecordStatus::Ok) {
                host.ShowMessage(MessageType::Warning, msg::WrongPatch(source->path()));
                return 1;
            }
        }
        const std::size_t length = shape.RecordLength();
        std::optional<File> targetFile;
        std::optional<TargetBytes> bytes;
        std::optional<RecordJudge> judge;
        if (o.target) {
            host.ErrorsConcern(*o.target);
            targetFile.emplace(OpenForRead(*o.target));
            bytes.emplace(*targetFile, static_cast<uint64_t>(SizeOf(*targetFile)));
            std::vector<uint8_t> masks;
            if (overlap) {
                // Records that reach into each other are judged by the bytes the run leaves.
                host.ErrorsConcern(source->name());
                std::vector<uint64_t> offsets;
                RecordShape again = shape;
                LineReader reader(patchFile, 0, -1);
                reader.ForEachRecord(false, again,
                                     [&](const PatchRecord& r) { offsets.push_back(r.offset); });
                masks = LastWriterMasks(offsets, length);
            }
            judge.emplace(*bytes, length, false, std::move(masks));
        }
        const ShowFormat format(count > 0 ? length : 4, o.target.has_value());
        std::string out = format.Header();

        StateTally tally;
        uint8_t here[4];
        uint64_t k = 0;
        RecordShape again = shape;
        host.ErrorsConcern(o.target ? "" : source->name());
        LineReader reader(patchFile, 0, -1);
        const RecordStatus status = reader.ForEachRecord(false, again, [&](const PatchRecord& r) {
            const PatchEntry entry = EntryOf(r.offset, r.value, r.other, shape.withOther, false);
            if (judge) {
                std::size_t available;
                const RecordFinding f = judge->Next(entry, here, available);
                tally.Add(entry, f);
                format.Append(out, entry, here, available, &f);
            } else {
                format.Append(out, entry);
            }
            ++k;
            if (out.size() >= (std::size_t{1} << 16)) {
                write(out);
                out.clear();
            }
        });
        if (status != RecordStatus::Ok || k != count)
            throw RunError("The patch file changed while it was read");
        out +=
            judge ? tally.Line(false) + "\n" : ShowFormat::Summary(count, length, shape.withOther);
        write(out);
        return 0;
    } catch (const std::exception& e) {
        return host.Fail(e);
    }
}

}  // namespace

CLI::App* setup_show(CLI::App& app, Outcome& outcome) {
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
