/*
 * Answers terminal queries through the C locale, isatty, ioctl and SIGWINCH. PrepareConsole has to
 * run before DecodeCharacter, because mbrtowc and iswprint follow the LC_CTYPE it sets; the signal
 * handler and TerminalResized share one atomic flag.
 */
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "platform/Terminal.h"

namespace tandel::platform {

namespace {

std::atomic<bool> resized{false};

void NoteResize(int) {
    resized.store(true);
}

int DescriptorOf(Stream stream) {
    return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

bool PrepareConsole() {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool IsTerminal(Stream stream) {
    return ::isatty(DescriptorOf(stream)) == 1;
}

int TerminalColumns(Stream stream) {
    struct winsize size {};
    if (::ioctl(DescriptorOf(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

void WatchTerminalSize() {
    struct sigaction action = {};
    action.sa_handler = NoteResize;
    // Without SA_RESTART a resize could make a blocking read or write fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);
}

bool TerminalResized() {
    // Reading and clearing in one step keeps a signal that lands in between; several resizes
    // before a call count as one.
    return resized.exchange(false);
}

std::size_t DecodeCharacter(std::string_view text, bool& printable) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, text.data(), text.size(), &state);
    // -1 is an invalid sequence, -2 a cut-off one: in UTF-8, E2 82 without its third byte gives
    // -2. printable is then left unset.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) return 0;
    printable = std::iswprint(static_cast<wint_t>(wc)) != 0;
    return n;
}

}  // namespace tandel::platform
