// Running the tandel-cli under test.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"

namespace tandel::test {

using CliResult = ProgramResult;

// Runs tandel-cli with args in folder; its exit status and what it printed.
inline CliResult RunCli(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> argv{TANDEL_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, folder);
}

}  // namespace tandel::test
