#include "CliHost.h"

#include <iostream>

#include "FileIo.h"
#include "Files.h"
#include "Messages.h"
#include "Output.h"
#include "RunError.h"
#include "platform/Errors.h"

namespace tandel::cli {

CliHost::CliHost(bool quiet, bool informationToStderr)
    : quiet_(quiet), informationToStderr_(informationToStderr) {}

void CliHost::ShowMessage(MessageType type, const std::string& text) {
    progress_.Clear();
    std::string shown = text;
    if (type == MessageType::Warning && !readPatchPath_.empty() &&
        text == msg::WrongPatch(readPatchPath_)) {
        // The line that refused the patch first, then the run's own warning.
        if (findRefusal_) {
            try {
                const Refusal refusal = findRefusal_();
                if (refusal.line > 0)
                    Complain(Shown(readPatchName_) + ":" + std::to_string(refusal.line) + ": " +
                             refusal.reason);
            } catch (const std::exception&) {
                // The warning alone still tells that the patch is refused.
            }
        }
        const std::string name = Shown(readPatchName_);
        shown = msg::WrongPatch(
            HasUnprintable(readPatchName_) || readPatchName_[0] == '\0' ? name : readPatchName_);
    }
    // A CR in a message text breaks it into lines; nothing else unprintable reaches the screen.
    std::string line = std::string(MessageCaption(type)) + ": ";
    for (char c : shown) line += c == '\r' ? '\n' : c;
    std::string safe;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t end = std::min(line.find('\n', start), line.size());
        safe += Printable(std::string_view(line).substr(start, end - start));
        safe += '\n';
        start = end + 1;
    }
    if (type == MessageType::Information) {
        if (quiet_) return;
        if (!informationToStderr_) {
            WriteOut(safe);
            return;
        }
    }
    std::cerr << safe << std::flush;
}

std::optional<std::string> CliHost::PickFolder() {
    if (!patchPath_) return std::nullopt;
    return FolderOf(*patchPath_);
}

std::optional<std::string> CliHost::PickPatchPath(const std::string&) {
    return patchPath_;
}

void CliHost::SetPatch(const std::string& path, const std::string& name,
                       std::function<Refusal()> findRefusal) {
    readPatchPath_ = path;
    readPatchName_ = name;
    findRefusal_ = std::move(findRefusal);
}

void CliHost::SetPatchAndTarget(const std::string& path, const std::string& name,
                                const std::string& target, bool recover) {
    SetPatch(path, name,
             [path, target, recover] { return FindRefusal(path, recover, SizeAt(target)); });
    ErrorsConcern(name);
    ErrorsConcern(Activity::ReadingPatch, true, target);
}

void CliHost::ErrorsConcern(Activity activity, bool finished, const std::string& name) {
    rules_.push_back({activity, finished, name});
}

void CliHost::ReportActivity(Activity activity, uint64_t done, uint64_t total) {
    if (activity == Activity::WritingTarget && state_ != nullptr) {
        if (done == 0 && total > 0)
            progress_.SetNote(InterruptNote());
        else if (done >= total)
            progress_.SetNote("");
    }
    for (const Rule& rule : rules_)
        if (rule.activity == activity && (!rule.finished || done >= total)) errorFile_ = rule.name;
    if (activity == Activity::Comparing && halveComparing_) {
        // Both files are read side by side: the bytes of each that are compared.
        done = done / 2 + done % 2;
        total = total / 2 + total % 2;
    }
    progress_.Show(ActivityLabel(activity), done, total);
}

void CliHost::NoteInterruptedWrite(const std::string& target, const std::string& patch,
                                   bool recover, const RunState& state) {
    target_ = target;
    patch_ = patch;
    recover_ = recover;
    state_ = &state;
}

// Finishing is running the same command again; undoing is the other direction, which needs
// recovery data for a recovery of an application.
std::string CliHost::InterruptNote() const {
    const std::string names = Quote(target_) + " " + Quote(patch_);
    std::string undo;
    if (recover_)
        undo = "'tandel-cli apply " + names + "'";
    else if (state_->BothFieldsLoaded)
        undo = "'tandel-cli apply --recover " + names + "'";
    return "tandel-cli: interrupted: " + Quote(target_) +
           (recover_ ? " is partly recovered" : " is partly patched") +
           "; run the same command again to finish" +
           (undo.empty() ? "" : ", or " + undo + " to undo it") + ".\n";
}

int CliHost::Fail(const std::exception& e) {
    progress_.Clear();
    if (const auto* io = dynamic_cast<const IoError*>(&e)) {
        std::string file = errorFile_;
        if (file.empty() && guess_) file = guess_();
        if (!file.empty()) {
            const std::string reason = io->error() != 0          ? Reason(io->error())
                                       : io->code() == kDiskFull ? Reason(platform::kErrorNoSpace)
                                                                 : std::string(io->what());
            return FileError(file, reason);
        }
    }
    Complain(Printable(ErrorBoxText(e.what())));
    return 1;
}

}  // namespace tandel::cli
