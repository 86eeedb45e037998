// Running the tandel-cli under test.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "TestSupport.h"

namespace tandel::test {

using CliResult = ProgramResult;

// Runs tandel-cli with args in folder, its standard input the file at input (or none); its exit
// status and what it printed.
inline CliResult RunCli(const std::vector<std::string>& args, const std::string& folder,
                        const std::string& input = "") {
    std::vector<std::string> argv{TANDEL_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, folder, input);
}

// Where a run's standard input comes from.
enum class InputFrom {
    Pipe,  // a pipe the test writes the input into
    File,  // a regular file that holds the input
};

// Runs tandel-cli with args in folder, input on its standard input.
#ifdef _WIN32
inline CliResult RunCliWithInput(const std::vector<std::string>& args, const std::string& folder,
                                 const std::string& input, InputFrom from) {
    std::vector<std::string> argv{TANDEL_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    if (from == InputFrom::Pipe) return RunProgramWithPipe(argv, folder, input);
    TempDir holder;
    WriteText(holder / "in", input);
    return RunProgram(argv, folder, holder / "in");
}
#else
inline CliResult RunCliWithInput(const std::vector<std::string>& args, const std::string& folder,
                                 const std::string& input, InputFrom from) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    WriteText(capture / "in", input);
    int pipeEnds[2] = {-1, -1};
    if (from == InputFrom::Pipe && ::pipe(pipeEnds) != 0) return {-1, "", "no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in =
            from == InputFrom::Pipe ? pipeEnds[0] : ::open((capture / "in").c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (from == InputFrom::Pipe) ::close(pipeEnds[1]);
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(TANDEL_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(TANDEL_CLI, argv.data());
        ::_exit(127);
    }
    if (from == InputFrom::Pipe) {
        ::close(pipeEnds[0]);
        // A program that stops reading early must not end the test.
        struct sigaction ignore = {}, before = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t put = ::write(pipeEnds[1], input.data() + done, input.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        ::close(pipeEnds[1]);
        ::sigaction(SIGPIPE, &before, nullptr);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(outPath), ReadText(errPath)};
}

#endif

}  // namespace tandel::test
