// Running the tandel-cli under test.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "TestSupport.h"

namespace tandel::test {

using CliResult = ProgramResult;

// The tandel-cli under test.
inline const std::string kCli = TANDEL_CLI;

// The command line of tandel-cli with args.
inline std::vector<std::string> CliArgv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs tandel-cli with args in folder, its standard input the file at input (or none); its exit
// status and what it printed.
inline CliResult RunCli(const std::vector<std::string>& args, const std::string& folder,
                        const std::string& input = "") {
    return RunProgram(CliArgv(args), folder, input);
}

// Where a run's standard input comes from.
enum class InputFrom {
    Pipe,  // a pipe the test writes the input into
    File,  // a regular file that holds the input
};

// Runs tandel-cli with args in folder, input on its standard input.
inline CliResult RunCliWithInput(const std::vector<std::string>& args, const std::string& folder,
                                 const std::string& input, InputFrom from) {
    if (from == InputFrom::Pipe) return RunProgramWithPipe(CliArgv(args), folder, input);
    TempDir holder;
    WriteText(holder / "in", input);
    return RunCli(args, folder, holder / "in");
}

#ifndef _WIN32
// Starts a program with its output thrown away; its process id.
inline pid_t StartQuietly(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}
#endif

}  // namespace tandel::test
