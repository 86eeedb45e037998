// Running the tandel-cli under test.
#pragma once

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

}  // namespace tandel::test
