// tandel-cli: the creation and application runs from a shell, and a look at a patch before it
// is applied.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Apply.h"
#include "Create.h"
#include "FileIo.h"
#include "Host.h"
#include "Inspect.h"
#include "Messages.h"
#include "Paths.h"
#include "RunError.h"
#include "RunState.h"

namespace {

constexpr const char* kUsage =
    "Usage: tandel-cli create [--recovery] ORIGINAL MODIFIED [FOLDER]\n"
    "       tandel-cli apply [--verify | --force] [--recover] TARGET PATCH\n"
    "       tandel-cli check [--recover] TARGET PATCH\n"
    "       tandel-cli show PATCH [TARGET]\n"
    "       tandel-cli COMMAND --help\n"
    "       tandel-cli --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Creates, checks and applies binary patches made of 4-byte blocks.\n"
    "\n"
    "  create    writes every 4-byte block that differs between ORIGINAL and MODIFIED to a patch\n"
    "  apply     writes the blocks of PATCH into TARGET in place, or its original bytes back\n"
    "  check     tells whether TARGET is unpatched, patched, partly patched or not the file\n"
    "  show      lists the records of PATCH, and with TARGET what it holds at each of them\n"
    "\n"
    "'tandel-cli COMMAND --help' describes a command.\n"
    "Messages go to stderr (Warning, Error) or stdout (Information), one line each; only the\n"
    "recovery error takes two lines: \"Error: Recovery info is not avalable.\" and\n"
    "\"Patching process aborted!\".\n"
    "Exit status: 0 success, 1 the run ended on a warning or an error, 2 wrong usage;\n"
    "check: 0 the run can start, 3 it is already done, 4 any other state.\n";

constexpr const char* kCreateHelp =
    "Compares ORIGINAL with MODIFIED and writes every differing 4-byte block to FOLDER/<name of\n"
    "ORIGINAL>.TDP (FOLDER defaults to the current folder and must be an existing folder); an\n"
    "existing patch of that name is replaced.";
constexpr const char* kApplyHelp =
    "Writes the blocks of PATCH into TARGET in place; --recover writes the original bytes back\n"
    "instead (the patch must hold recovery data). --verify writes only when 'check' with the same\n"
    "arguments would exit 0: the target holds every record's old bytes (or, with --recover, its\n"
    "new bytes); otherwise it prints the state line and the reason and exits 1.";
constexpr const char* kCheckHelp =
    "Reads PATCH as 'apply' would and compares every record with TARGET, writing nothing. Prints\n"
    "one line whose first word is the state: unpatched, patched, partly-patched, mismatch or\n"
    "unknown (no recovery data, and not every record finds its new bytes).\n"
    "Exit status: 0 when the run asked for can start (unpatched, or patched with --recover),\n"
    "3 when it is already done, 4 for any other state, 1 for errors, 2 for wrong usage.";
constexpr const char* kShowHelp =
    "Prints one line per record of PATCH: its offset, its old bytes (-- without recovery data),\n"
    "->, its new bytes in file order and the new bytes as text. With TARGET also the bytes TARGET\n"
    "holds there and a mark: = unpatched, * patched, ~ both (the new and the old bytes agree\n"
    "there), ! neither, ? not the new bytes and no recovery data to tell more; then the state\n"
    "line of 'check'.";

// The first error of a write to stdout (0 while there is none).
int outputError = 0;

// Writes text to stdout at once, noting the first error.
void WriteOut(const std::string& text) {
    if ((std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
         std::fflush(stdout) != 0) &&
        outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

// Answers the engine's requests on a terminal: messages as lines, the folder from the command
// line, a progress line on stderr when it is a terminal.
class CliHost : public tandel::Host {
  public:
    using Clock = std::chrono::steady_clock;

    explicit CliHost(std::string folder)
        : folder_(std::move(folder)),
          onTerminal_(::isatty(STDERR_FILENO) == 1),
          start_(Clock::now()) {}

    void ShowMessage(tandel::MessageType type, const std::string& text) override {
        ClearBar();
        std::string line = std::string(tandel::MessageCaption(type)) + ": " + text;
        for (char& c : line)
            if (c == '\r') c = '\n';
        if (type == tandel::MessageType::Information) {
            WriteOut(line + "\n");
            succeeded_ = true;
        } else {
            std::cerr << line << std::endl;
        }
    }
    std::optional<std::string> PickFolder() override { return folder_; }
    // Every long run tells its activity, which the progress line shows instead of the bar.
    void ReportProgress(int) override {}
    void ProcessEvents() override {}
    // What is being done, bytes done of the total, the rate and the time left.
    void ReportActivity(tandel::Activity activity, uint64_t done, uint64_t total) override {
        if (activity == tandel::Activity::WritingTarget && state_ != nullptr) {
            if (done == 0 && total > 0)
                tandel::SetInterruptNote(InterruptNote());
            else if (done >= total)
                tandel::ClearInterruptNote();
        }
        const Clock::time_point now = Clock::now();
        if (activity_ != activity) {
            activity_ = activity;
            activityStart_ = now;
            activityStartDone_ = done;
        }
        if (!ShouldDraw()) return;
        std::string line = tandel::ActivityLabel(activity);
        line.resize(std::max<std::size_t>(line.size(), 15), ' ');
        line += Bar(done, total, 20) + " " + Percent(done, total) + "  " + Size(done) + " of " +
                Size(total);
        const double seconds = std::chrono::duration<double>(now - activityStart_).count();
        if (seconds >= 0.5 && done > activityStartDone_) {
            const double rate = static_cast<double>(done - activityStartDone_) / seconds;
            line += "  " + Size(static_cast<uint64_t>(rate)) + "/s";
            if (total > done) {
                const auto left = static_cast<uint64_t>(static_cast<double>(total - done) / rate);
                char text[32];
                std::snprintf(text, sizeof text, "  %llu:%02llu left",
                              static_cast<unsigned long long>(left / 60),
                              static_cast<unsigned long long>(left % 60));
                line += text;
            }
        }
        Draw(line);
    }

    // Makes a signal that ends the run while it writes TARGET say that TARGET is partly written
    // and how to go on.
    void NoteInterruptedWrite(const std::string& target, const std::string& patch, bool recover,
                              const tandel::RunState& state) {
        target_ = target;
        patch_ = patch;
        recover_ = recover;
        state_ = &state;
    }

    // Removes the progress line, if one is drawn.
    void ClearBar() {
        if (drawn_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
        std::fflush(stderr);
        drawn_ = 0;
    }
    bool succeeded() const { return succeeded_; }

  private:
    // The note for a signal that ends the writing of the target: finishing is running the same
    // command again; undoing is the other direction, which needs recovery data for a recovery
    // of an application.
    std::string InterruptNote() const {
        std::string undo;
        if (recover_)
            undo = "'tandel-cli apply " + target_ + " " + patch_ + "'";
        else if (state_->BothFieldsLoaded)
            undo = "'tandel-cli apply --recover " + target_ + " " + patch_ + "'";
        return std::string(onTerminal_ ? "\n" : "") + "tandel-cli: interrupted: " + target_ +
               (recover_ ? " is partly recovered" : " is partly patched") +
               "; run the same command again to finish" +
               (undo.empty() ? "" : ", or " + undo + " to undo it") + ".\n";
    }
    // Only on a terminal, and only once the run has taken a moment.
    bool ShouldDraw() const {
        return onTerminal_ && Clock::now() - start_ >= std::chrono::milliseconds(300);
    }
    // Redraws the one progress line in place.
    void Draw(const std::string& line) {
        const std::size_t pad = drawn_ > line.size() ? drawn_ - line.size() : 0;
        std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
        std::fflush(stderr);
        drawn_ = line.size() + pad;
    }
    // "[####    ]" with cells cells for done of total.
    static std::string Bar(uint64_t done, uint64_t total, int cells) {
        const uint64_t filled =
            total == 0 ? cells : std::min<uint64_t>(done, total) * cells / total;
        return "[" + std::string(filled, '#') + std::string(cells - filled, ' ') + "]";
    }
    // " 42%".
    static std::string Percent(uint64_t done, uint64_t total) {
        const uint64_t p = total == 0 ? 100 : std::min<uint64_t>(done, total) * 100 / total;
        char text[8];
        std::snprintf(text, sizeof text, "%3u%%", static_cast<unsigned>(p));
        return text;
    }
    // A byte count in B, KiB, MiB or GiB.
    static std::string Size(uint64_t bytes) {
        const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
        double v = static_cast<double>(bytes);
        int u = 0;
        while (v >= 1024 && u < 4) v /= 1024, ++u;
        char text[32];
        std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
        return text;
    }

    std::string folder_;
    std::string target_, patch_;
    bool recover_ = false;
    const tandel::RunState* state_ = nullptr;  // the application run's, once it is noted
    bool onTerminal_;
    std::size_t drawn_ = 0;  // characters of the progress line on the screen
    bool succeeded_ = false;
    Clock::time_point start_;
    std::optional<tandel::Activity> activity_;  // the activity shown, once one is told
    Clock::time_point activityStart_;
    uint64_t activityStartDone_ = 0;
};

int Usage(const std::string& problem) {
    if (!problem.empty()) std::cerr << "tandel-cli: " << problem << "\n";
    std::cerr << kUsage;
    return 2;
}

// Prints an error that ended a run as the one line "tandel-cli: <text>"; status 1.
int RunErrorLine(CliHost& host, const std::exception& e) {
    host.ClearBar();
    std::cerr << "tandel-cli: " << tandel::ErrorBoxText(e.what()) << std::endl;
    return 1;
}

// The check the window's Start button makes: every path names an existing file.
bool PathsAreFiles(CliHost& host, const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        if (!tandel::IsExistingFile(p)) {
            host.ShowMessage(tandel::MessageType::Warning, tandel::msg::kPathsNotSet);
            return false;
        }
    }
    return true;
}

int RunCreate(const std::string& original, const std::string& modified,
              const std::optional<std::string>& folder, bool recovery) {
    CliHost host(folder.value_or("."));
    if (!PathsAreFiles(host, {original, modified})) return 1;
    try {
        if (folder) {
            // A folder that is not there would only fail once both inputs are read.
            struct stat st;
            if (::stat(folder->c_str(), &st) != 0) tandel::ThrowErrno(errno);
            if (!S_ISDIR(st.st_mode)) tandel::ThrowErrno(ENOTDIR);
        }
        tandel::RunState state;
        tandel::RunCreate(host, state, original, modified, recovery);
    } catch (const std::exception& e) {
        return RunErrorLine(host, e);
    }
    host.ClearBar();
    return host.succeeded() ? 0 : 1;
}

// Why apply --verify does not write, for a state that is not the expected one.
std::string VerifyRefusal(tandel::PatchState state, bool recover) {
    using tandel::PatchState;
    const std::string what = recover ? "not recovered: " : "not applied: ";
    switch (state) {
        case PatchState::Patched:
            return what + "TARGET already holds the new bytes of every record";
        case PatchState::Unpatched:
            return what + "TARGET already holds the original bytes of every record";
        case PatchState::PartlyPatched:
            return what + "TARGET is partly patched";
        case PatchState::Mismatch:
            return what +
                   "TARGET holds bytes this patch does not know; it is not the file the "
                   "patch was made for";
        case PatchState::Unknown:
            break;
    }
    return what + "the patch holds no recovery data, so TARGET cannot be verified";
}

int RunApply(const std::string& target, const std::string& patch, bool recover, bool verify,
             bool force) {
    CliHost host(".");
    if (!PathsAreFiles(host, {target, patch})) return 1;
    try {
        tandel::RunState state;
        host.NoteInterruptedWrite(target, patch, recover, state);
        const tandel::ApplyGuard guard = verify  ? tandel::ApplyGuard::Verify
                                         : force ? tandel::ApplyGuard::Force
                                                 : tandel::ApplyGuard::Study;
        const tandel::ApplyResult result =
            tandel::RunApply(host, state, target, patch, recover, guard);
        host.ClearBar();
        switch (result.outcome) {
            case tandel::ApplyOutcome::Written:
                return 0;
            case tandel::ApplyOutcome::NotExpected:
                std::cerr << result.stateLine << "\n"
                          << "tandel-cli: " << VerifyRefusal(result.state, recover) << std::endl;
                return 1;
            case tandel::ApplyOutcome::Mismatch:
                std::cerr << "tandel-cli: nothing was written; 'tandel-cli check' tells more, "
                             "--force writes anyway"
                          << std::endl;
                return 1;
            default:
                return 1;
        }
    } catch (const std::exception& e) {
        return RunErrorLine(host, e);
    }
}

int RunCheck(const std::string& target, const std::string& patch, bool recover) {
    CliHost host(".");
    if (!PathsAreFiles(host, {target, patch})) return 1;
    try {
        tandel::RunState state;
        const tandel::Inspection seen = tandel::InspectPatch(host, state, target, patch, recover);
        host.ClearBar();
        if (seen.refused) return 1;
        WriteOut(seen.line + "\n");
        return tandel::CheckStatus(seen.state, recover);
    } catch (const std::exception& e) {
        return RunErrorLine(host, e);
    }
}

// Appends n bytes as two-digit hexadecimal values separated by blanks; ".." for each of the
// missing bytes up to width.
void AppendHexBytes(std::string& out, const uint8_t* bytes, std::size_t n, std::size_t width) {
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < width; ++i) {
        if (i > 0) out += ' ';
        if (i < n) {
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        } else {
            out += "..";
        }
    }
}

// Streams the records of PATCH to stdout, once it has been read through and found whole as an
// application run without --recover reads it. Both readings go through the one open patch.
int RunShow(const std::string& patch, const std::optional<std::string>& target) {
    CliHost host(".");
    std::vector<std::string> paths{patch};
    if (target) paths.push_back(*target);
    if (!PathsAreFiles(host, paths)) return 1;
    try {
        tandel::CheckPathLength(patch);
        if (target) tandel::CheckPathLength(*target);
        const tandel::File patchFile = tandel::OpenForRead(patch);
        // First reading: every line must be a record of the first one's shape.
        tandel::RecordShape shape;
        uint64_t count = 0, end = 0;
        bool overlap = false;
        {
            tandel::LineReader reader(patchFile, 0, -1);
            const tandel::RecordStatus status =
                reader.ForEachRecord(false, shape, [&](const tandel::PatchRecord& r) {
                    if (count++ > 0 && r.offset < end) overlap = true;
                    end = std::max(end, r.offset + shape.RecordLength());
                });
            if (status != tandel::RecordStatus::Ok) {
                host.ShowMessage(tandel::MessageType::Warning, tandel::msg::WrongPatch(patch));
                return 1;
            }
        }
        const std::size_t length = shape.RecordLength();
        std::optional<tandel::File> targetFile;
        std::optional<tandel::TargetBytes> bytes;
        std::optional<tandel::RecordJudge> judge;
        std::vector<uint8_t> masks;
        if (target) {
            targetFile.emplace(tandel::OpenForRead(*target));
            bytes.emplace(*targetFile, static_cast<uint64_t>(tandel::SizeOf(*targetFile)));
            if (overlap) {
                // Records that reach into each other are judged by the bytes the run leaves.
                std::vector<uint64_t> offsets;
                tandel::RecordShape again = shape;
                tandel::LineReader reader(patchFile, 0, -1);
                reader.ForEachRecord(false, again, [&](const tandel::PatchRecord& r) {
                    offsets.push_back(r.offset);
                });
                masks = tandel::LastWriterMasks(offsets, length);
            }
            judge.emplace(*bytes, length, false, std::move(masks));
        }
        const std::size_t shown = count > 0 ? length : 4;
        const int byteWidth = static_cast<int>(shown * 3 - 1);
        const int textWidth = static_cast<int>(shown + 2);
        std::string out;
        char head[160];
        std::snprintf(head, sizeof head, "%8s  %-*s -> %-*s  %-*s", "offset", byteWidth, "old",
                      byteWidth, "new", textWidth, "text");
        out += head;
        if (target)
            out += "  " + std::string("target") + std::string(std::max(byteWidth - 6, 0), ' ') +
                   " mark";
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';

        tandel::StateTally tally;
        uint8_t newBytes[4], oldBytes[4], here[4];
        uint64_t k = 0;
        tandel::RecordShape again = shape;
        tandel::LineReader reader(patchFile, 0, -1);
        const tandel::RecordStatus status =
            reader.ForEachRecord(false, again, [&](const tandel::PatchRecord& r) {
                const tandel::PatchEntry entry =
                    tandel::EntryOf(r.offset, r.value, r.other, shape.withOther, false);
                char offset[24];
                std::snprintf(offset, sizeof offset, "%8llX  ",
                              static_cast<unsigned long long>(entry.offset));
                out += offset;
                tandel::ValueBytes(entry.newValue, length, newBytes);
                tandel::ValueBytes(entry.oldValue, length, oldBytes);
                if (entry.hasOld) {
                    AppendHexBytes(out, oldBytes, length, length);
                } else {
                    out += "--";
                    out.append(static_cast<std::size_t>(byteWidth - 2), ' ');
                }
                out += " -> ";
                AppendHexBytes(out, newBytes, length, length);
                out += "  |";
                for (std::size_t i = 0; i < length; ++i)
                    out += newBytes[i] >= 0x20 && newBytes[i] < 0x7F
                               ? static_cast<char>(newBytes[i])
                               : '.';
                out += '|';
                if (judge) {
                    std::size_t available;
                    const tandel::RecordFinding f = judge->Next(entry, here, available);
                    tally.Add(entry, f);
                    out += "  ";
                    AppendHexBytes(out, here, available, length);
                    out += f.findsNew && f.findsOld ? "  ~"
                           : f.findsNew             ? "  *"
                           : f.findsOld             ? "  ="
                           : f.neither              ? "  !"
                                                    : "  ?";
                }
                out += '\n';
                ++k;
                if (out.size() >= (std::size_t{1} << 16)) {
                    WriteOut(out);
                    out.clear();
                }
            });
        if (status != tandel::RecordStatus::Ok || k != count)
            throw tandel::RunError("The patch file changed while it was read");
        if (judge) {
            out += tally.Line(false);
        } else {
            out += std::to_string(count) + (count == 1 ? " record" : " records");
            if (count > 0)
                out += " of " + std::to_string(length) + (length == 1 ? " byte" : " bytes");
            out += shape.withOther ? ", with recovery data" : ", without recovery data";
        }
        out += '\n';
        WriteOut(out);
        return 0;
    } catch (const std::exception& e) {
        return RunErrorLine(host, e);
    }
}

// The words the parser left over, without the "--" that ends the options (it keeps that too).
std::vector<std::string> LeftOver(const CLI::App& app) {
    std::vector<std::string> words = app.remaining();
    words.erase(std::remove(words.begin(), words.end(), "--"), words.end());
    return words;
}

// The error for words a command line leaves over: an option nobody knows, or one path too many.
std::string LeftOverProblem(const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (w.size() > 1 && w[0] == '-') return "unknown option '" + w + "'";
    return "wrong number of arguments";
}

}  // namespace

// Output that could not be written is an error; a reader that went away (a closed pipe) ends
// the program quietly.
int FinishOutput(int status) {
    if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno;
    if (outputError == 0 && std::ferror(stdout)) outputError = EIO;
    if (outputError == 0 || outputError == EPIPE) return status;
    std::cerr << "tandel-cli: write error: " << std::strerror(outputError) << std::endl;
    return status == 0 ? 1 : status;
}

int Main(int argc, char** argv) {
    CLI::App app{"Creates, checks and applies binary patches made of 4-byte blocks.", "tandel-cli"};
    bool help = false, version = false;
    app.set_help_flag();  // the overview is our own text, with the usage lines first
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);
    app.allow_extras();
    app.require_subcommand(0, 1);
    app.get_formatter()->column_width(20);

    auto command = [&](const char* name, const char* summary, const char* text) {
        CLI::App* sub = app.add_subcommand(name, summary);
        sub->set_help_flag("-h,--help", "Print this help and exit");
        sub->footer(std::string(text) + "\n");
        sub->allow_extras();
        return sub;
    };
    std::string first, second;
    std::optional<std::string> third;
    bool recovery = false, recover = false, verify = false, force = false;

    CLI::App* create =
        command("create", "Write the differing 4-byte blocks of two files to a patch", kCreateHelp);
    create->add_flag("--recovery", recovery,
                     "Also store the original bytes, so the patch can be undone");
    create->add_option("ORIGINAL", first, "The original file")->type_name("")->required();
    create->add_option("MODIFIED", second, "The modified copy")->type_name("")->required();
    create->add_option("FOLDER", third, "The folder for the patch (default: the current folder)")
        ->type_name("");

    CLI::App* apply =
        command("apply", "Write the blocks of PATCH into TARGET in place", kApplyHelp);
    apply->add_flag("--recover", recover, "Write the original bytes back instead");
    CLI::Option* verifyFlag = apply->add_flag(
        "--verify", verify, "Write only when TARGET is in the state the run expects");
    apply->add_flag("--force", force, "Write even when TARGET does not match the patch")
        ->excludes(verifyFlag);
    apply->add_option("TARGET", first, "The file to change in place")->type_name("")->required();
    apply->add_option("PATCH", second, "The patch file")->type_name("")->required();

    CLI::App* check =
        command("check", "Tell whether TARGET is unpatched, patched or neither", kCheckHelp);
    check->add_flag("--recover", recover, "Check for a recovery instead of an application");
    check->add_option("TARGET", first, "The file to check")->type_name("")->required();
    check->add_option("PATCH", second, "The patch file")->type_name("")->required();

    CLI::App* show =
        command("show", "List the records of PATCH, and what TARGET holds there", kShowHelp);
    show->add_option("PATCH", first, "The patch file")->type_name("")->required();
    show->add_option("TARGET", third, "A file to compare every record with")->type_name("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::RequiredError&) {
        // A path is missing; an unknown option among the words is the likelier mistake.
        std::vector<std::string> words = LeftOver(app);
        for (const CLI::App* sub : app.get_subcommands()) {
            const std::vector<std::string> more = LeftOver(*sub);
            words.insert(words.end(), more.begin(), more.end());
        }
        return Usage(LeftOverProblem(words));
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }
    if (version) {
        WriteOut(std::string("tandel-cli ") + TANDEL_VERSION + "\n");
        return 0;
    }
    if (help) {
        WriteOut(std::string(kUsage) + kHelp);
        return 0;
    }
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::vector<std::string> before = LeftOver(app);
    if (chosen.empty()) {
        if (before.empty()) return Usage("");
        if (before[0].size() > 1 && before[0][0] == '-') return Usage(LeftOverProblem(before));
        return Usage("unknown command '" + before[0] + "'");
    }
    CLI::App* sub = chosen[0];
    if (!before.empty()) return Usage(LeftOverProblem(before));
    if (!LeftOver(*sub).empty()) return Usage(LeftOverProblem(LeftOver(*sub)));
    if (sub == create) {
        if (third && third->empty()) return Usage("FOLDER must not be empty");
        return RunCreate(first, second, third, recovery);
    }
    if (sub == apply) return RunApply(first, second, recover, verify, force);
    if (sub == check) return RunCheck(first, second, recover);
    return RunShow(first, third);
}

int main(int argc, char** argv) {
    tandel::PrepareSignals();
    return FinishOutput(Main(argc, argv));
}
