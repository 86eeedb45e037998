/*
 * Turns what happens in a run into terminal output: progress, messages, errors and a note for a
 * run that is cut short. A command sets the file names, the patch path and the details of the
 * target write before it starts the run, because the callbacks only read them. Say and Fail remove
 * the progress line before they print, so that their text does not mix with it. The sentence about
 * a partly written target is built in one place and serves both the note shown on a signal and the
 * message after an error.
 */
#include "CliHost.h"

#include "Files.h"
#include "Output.h"
#include "RunError.h"
#include "platform/Errors.h"

namespace tandel::cli {

namespace {

// A short lower-case label for an activity, as the progress line shows it.
const char* ActivityLabel(Activity activity) {
    // WritingTarget leaves the switch for the common return, so that the function has a result on
    // every path.
    switch (activity) {
        case Activity::Comparing:
            return "comparing";
        case Activity::WritingPatch:
            return "writing patch";
        case Activity::ReadingPatch:
            return "reading patch";
        case Activity::WritingTarget:
            break;
    }
    return "writing target";
}

}  // namespace

// The result refers to a field of this object, to the failure's folder or to the static empty
// string, so it must not be used longer than this object and the failure exist.
const std::string& RunNames::Of(const RunFailure& failure) const {
    static const std::string none;
    switch (failure.file) {
        case FileRole::Original:
            return original;
        case FileRole::Modified:
            return modified;
        case FileRole::NewPatch:
            return newPatch;
        case FileRole::Patch:
            return patch;
        case FileRole::Target:
            return target;
        // The user gave no name for these files, so the failure itself brings the folder they are
        // in.
        case FileRole::Temporary:
        case FileRole::Undo:
            return failure.folder;
        case FileRole::None:
            break;
    }
    return none;
}

CliHost::CliHost(bool quiet, bool informationToStderr)
    : quiet_(quiet), informationToStderr_(informationToStderr) {}

void CliHost::WarnSizesDiffer() {
    Say({MessageType::Warning, msg::kSizeDiffers});
}

void CliHost::Say(const RunMessage& message) {
    progress_.Clear();
    // A CR in a message text breaks it into lines; nothing else unprintable reaches the screen.
    std::string line = std::string(MessageCaption(message.type)) + ": ";
    for (char c : message.text) line += c == '\r' ? '\n' : c;
    std::string safe;
    std::size_t start = 0;
    // Each line goes through Printable by itself and the breaks are put in between, outside of it.
    // For "C: a\nb", 6 characters long, the first piece ends at 4 and the second runs from 5 to 6;
    // start is then 7 and the loop ends. The <= keeps an empty last line.
    while (start <= line.size()) {
        const std::size_t end = std::min(line.find('\n', start), line.size());
        if (start > 0) safe += '\n';
        safe += Printable(std::string_view(line).substr(start, end - start));
        start = end + 1;
    }
    // quiet_ holds back Information alone; the other types reach stderr in a quiet run too.
    if (message.type == MessageType::Information) {
        if (quiet_) return;
        if (!informationToStderr_) {
            PrintLines(safe, platform::Stream::Output);
            return;
        }
    }
    PrintLines(safe, platform::Stream::Error);
}

std::optional<std::string> CliHost::PickFolder() {
    if (!patchPath_) return std::nullopt;
    return FolderOf(*patchPath_);
}

// The suggested name is ignored: the path was fixed by SetPatchPath, and without one the result is
// empty.
std::optional<std::string> CliHost::PickPatchPath(const std::string&) {
    return patchPath_;
}

void CliHost::ReportActivity(Activity activity, uint64_t done, uint64_t total) {
    // Halves are rounded up, so 7 becomes 4, and done equals total at the end as before. Written
    // this way, the sum cannot overflow as (n + 1) / 2 could.
    if (activity == Activity::Comparing && halveComparing_) {
        // Both files are read side by side: the bytes of each that are compared.
        done = done / 2 + done % 2;
        total = total / 2 + total % 2;
    }
    progress_.Show(ActivityLabel(activity), done, total);
}

// An empty patch marks the run as an undo, for which PartlyWritten offers no command to reverse
// it.
void CliHost::NoteInterruptedWrite(const std::string& target, const std::string& patch,
                                   bool recover, bool undo) {
    target_ = target;
    patch_ = patch;
    recover_ = recover;
    undo_ = undo;
    noteWrites_ = true;
}

// The text is made before the write goes on, so that it is ready whenever a signal comes.
void CliHost::TargetWriteBegins(bool withRecoveryData) {
    if (noteWrites_)
        progress_.SetNote(Fitted("tandel-cli: interrupted: " + PartlyWritten(withRecoveryData),
                                 platform::Stream::Error));
}

void CliHost::TargetWriteEnds() {
    // Without this, a signal that comes after the write would still call the target partly
    // written.
    progress_.SetNote("");
}

void CliHost::SayPartlyWritten(bool withRecoveryData) {
    if (noteWrites_) Complain(PartlyWritten(withRecoveryData));
}

// Finishing is running the same command again; undoing is 'undo' where the run kept its undo
// data, else the other direction, which needs recovery data for a recovery of an application.
std::string CliHost::PartlyWritten(bool withRecoveryData) const {
    // The order of the tests matters: an empty patch must be caught before the apply commands are
    // put together from it. For target t and patch p, with recovery data, no undo data and no
    // --recover, the offer is 'tandel-cli apply --recover t p'. Without recovery data only
    // finishing is offered.
    const std::string names = Quote(target_) + " " + Quote(patch_);
    std::string undo;
    if (undo_)
        undo = "'tandel-cli undo " + Quote(target_) + "'";
    else if (patch_.empty())
        undo.clear();  // an undo itself
    else if (recover_)
        undo = "'tandel-cli apply " + names + "'";
    else if (withRecoveryData)
        undo = "'tandel-cli apply --recover " + names + "'";
    return Quote(target_) + (recover_ ? " is partly recovered" : " is partly patched") +
           "; run the same command again to finish" +
           (undo.empty() ? "" : ", or " + undo + " to undo it") + ".";
}

int CliHost::Fail(const RunFailure& failure) {
    progress_.Clear();
    const std::string& file = names_.Of(failure);
    // The system's own error comes first, then a full disk, which is worded as the system's
    // no-space error, and last the failure's text. Without a code or a file name the text stands
    // alone.
    if (failure.code != 0 && !file.empty()) {
        const std::string reason = failure.systemError != 0    ? Reason(failure.systemError)
                                   : failure.code == kDiskFull ? Reason(platform::kErrorNoSpace)
                                                               : failure.text;
        return FileError(file, reason);
    }
    Complain(Printable(ErrorBoxText(failure.text)));
    return 1;
}

}  // namespace tandel::cli
