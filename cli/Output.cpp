#include "Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "Files.h"
#include "platform/Errors.h"

namespace tandel::cli {

namespace {

// The first error of a write to stdout (0 while there is none).
int outputError = 0;

}  // namespace

void WriteOut(const char* bytes, std::size_t n) {
    if ((std::fwrite(bytes, 1, n, stdout) != n || std::fflush(stdout) != 0) && outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

void WriteOut(const std::string& text) {
    WriteOut(text.data(), text.size());
}

bool OutputFailed() {
    return outputError != 0;
}

int FinishOutput(int status) {
    if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno;
    if (outputError == 0 && std::ferror(stdout)) outputError = EIO;
    // A reader that went away early is an error too (where SIGPIPE did not end the program).
    if (outputError == 0) return status;
    Complain(std::string("write error: ") + std::strerror(outputError));
    return status == 0 ? 1 : status;
}

void Complain(const std::string& text) {
    std::cerr << "tandel-cli: " << text << std::endl;
}

int FileError(const std::string& name, const std::string& reason) {
    Complain(Shown(name) + ": " + reason);
    return 1;
}

std::string Reason(int err) {
    return platform::ErrorText(err);
}

}  // namespace tandel::cli
