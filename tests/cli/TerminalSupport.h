// Running tandel-cli on a pseudo-terminal, and what a terminal shows of what it wrote.
#pragma once

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace tandel::test {

struct TerminalRun {
    int status = -1;     // the exit status, when the program exited
    int signal = 0;      // the signal that ended it, when one did
    std::string screen;  // everything the program wrote to its terminal
};

// Runs tandel-cli in folder with a pseudo-terminal as its standard input, output and error; of
// the given columns when they are not 0. onProgress, when given, is called once the progress line
// first shows, with the terminal's controlling side and the program's process id.
inline TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::string& folder,
                                 unsigned short columns = 0,
                                 const std::function<void(int, pid_t)>& onProgress = {}) {
    TerminalRun run;
    int master = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(TANDEL_CLI)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The line from the run's start, however fast the machine runs it.
        ::setenv("TANDEL_PROGRESS_DELAY", "0", 1);
        if (::chdir(folder.c_str()) == 0) ::execv(TANDEL_CLI, argv.data());
        ::_exit(127);
    }
    if (pid < 0) return run;
    char buffer[4096];
    bool told = false;
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            run.screen.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO once the program has closed the terminal
        if (onProgress && !told && run.screen.find("comparing ") != std::string::npos) {
            told = true;
            onProgress(master, pid);
        }
    }
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    }
    return run;
}

// What a terminal of the given columns shows after text: its rows, blanks at their ends left
// out. A character written into the last column puts the cursor on hold there, and the next one
// goes to the start of the next row, as terminals wrap.
inline std::vector<std::string> Screen(const std::string& text, std::size_t columns) {
    std::vector<std::string> rows(1);
    std::size_t row = 0, column = 0;
    bool held = false;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
            held = false;
        } else if (c == '\n') {
            if (++row == rows.size()) rows.emplace_back();
            held = false;
        } else {
            if (held) {
                if (++row == rows.size()) rows.emplace_back();
                column = 0;
                held = false;
            }
            std::string& line = rows[row];
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column] = c;
            if (++column == columns) {
                column = columns - 1;
                held = true;
            }
        }
    }
    for (std::string& line : rows)
        while (!line.empty() && line.back() == ' ') line.pop_back();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace tandel::test
