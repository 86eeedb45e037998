// tandel-cli: the creation and application runs from a shell.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Apply.h"
#include "CRCunit.h"
#include "Create.h"
#include "Host.h"
#include "Messages.h"
#include "Paths.h"
#include "RunError.h"
#include "RunState.h"

namespace {

constexpr const char* kUsage =
    "Usage: tandel-cli create [--recovery] ORIGINAL MODIFIED [FOLDER]\n"
    "       tandel-cli apply [--recover] TARGET PATCH\n"
    "       tandel-cli --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "Creates and applies binary patches made of 4-byte blocks.\n"
    "\n"
    "  create    compares ORIGINAL with MODIFIED and writes every differing 4-byte block to\n"
    "            FOLDER/<name of ORIGINAL>.TDP (FOLDER defaults to the current folder);\n"
    "            --recovery also stores the original bytes, so the patch can be undone.\n"
    "  apply     writes the blocks of PATCH into TARGET in place; --recover writes the\n"
    "            original bytes back instead (the patch must hold recovery data).\n"
    "\n"
    "Messages go to stderr (Warning, Error) or stdout (Information), one line each.\n"
    "Exit status: 0 success, 1 the run ended on a warning or an error, 2 wrong usage.\n";

// Answers the engine's requests on a terminal: messages as lines, the folder from the command
// line, a progress bar on stderr when it is a terminal.
class CliHost : public tandel::Host {
  public:
    explicit CliHost(std::string folder)
        : folder_(std::move(folder)),
          barOnTerminal_(::isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    void ShowMessage(tandel::MessageType type, const std::string& text) override {
        ClearBar();
        std::string line = std::string(tandel::MessageCaption(type)) + ": " + text;
        for (char& c : line)
            if (c == '\r') c = '\n';
        if (type == tandel::MessageType::Information) {
            std::cout << line << std::endl;
            succeeded_ = true;
        } else {
            std::cerr << line << std::endl;
        }
    }
    std::optional<std::string> PickFolder() override { return folder_; }
    void ReportProgress(int width) override {
        using namespace std::chrono;
        if (!barOnTerminal_ || steady_clock::now() - start_ < milliseconds(300)) return;
        const int full = 118, cells = 40;
        int shown = std::min(width, full);
        int filled = shown * cells / full;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(cells - filled, ' ').c_str(), shown * 100 / full);
        std::fflush(stderr);
        barDrawn_ = true;
    }
    void ProcessEvents() override {}

    void ClearBar() {
        if (!barDrawn_) return;
        std::fprintf(stderr, "\r%*s\r", 48, "");
        std::fflush(stderr);
        barDrawn_ = false;
    }
    bool succeeded() const { return succeeded_; }

  private:
    std::string folder_;
    bool barOnTerminal_;
    bool barDrawn_ = false;
    bool succeeded_ = false;
    std::chrono::steady_clock::time_point start_;
};

int Usage(const char* problem) {
    if (problem) std::cerr << "tandel-cli: " << problem << "\n";
    std::cerr << kUsage;
    return 2;
}

// Runs one command with its flag and positional arguments; the exit status.
int Run(const std::string& command, bool flag, const std::vector<std::string>& args) {
    std::string folder = command == "create" && args.size() == 3 ? args[2] : ".";
    CliHost host(folder);
    tandel::RunState state;
    // The same check the window's Start button makes.
    if (!tandel::IsExistingFile(args[0]) || !tandel::IsExistingFile(args[1])) {
        host.ShowMessage(tandel::MessageType::Warning, tandel::msg::kPathsNotSet);
        return 1;
    }
    try {
        if (command == "create") {
            state.RunMode = 0;
            tandel::RunCreate(host, state, args[0], args[1], flag);
        } else {
            state.RunMode = 1;
            tandel::RunApply(host, state, args[0], args[1], flag);
        }
    } catch (const std::exception& e) {
        host.ClearBar();
        std::cerr << "tandel-cli: " << tandel::ErrorBoxText(e.what()) << std::endl;
        return 1;
    }
    host.ClearBar();
    return host.succeeded() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) return Usage(nullptr);
    if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
        std::cout << kUsage << kHelp;
        return 0;
    }
    if (words.size() == 1 && words[0] == "--version") {
        std::cout << "tandel-cli " << TANDEL_VERSION << "\n";
        return 0;
    }
    const std::string command = words[0];
    if (command != "create" && command != "apply")
        return Usage(("unknown command '" + command + "'").c_str());
    const std::string flagName = command == "create" ? "--recovery" : "--recover";
    bool flag = false;
    bool endOfOptions = false;
    std::vector<std::string> args;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (!endOfOptions && w == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && w == flagName) {
            flag = true;
        } else if (!endOfOptions && w.size() > 1 && w[0] == '-') {
            return Usage(("unknown option '" + w + "'").c_str());
        } else {
            args.push_back(w);
        }
    }
    const std::size_t maxArgs = command == "create" ? 3 : 2;
    if (args.size() < 2 || args.size() > maxArgs) return Usage("wrong number of arguments");
    tandel::BuildCrc32Table();
    return Run(command, flag, args);
}
