#include <windows.h>
// After windows.h, which it needs.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/Terminal.h"
#include "platform/WindowsText.h"

namespace tandel::platform {

namespace {

HANDLE HandleOf(Stream stream) {
    return ::GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

int lastColumns = -1;

}  // namespace

bool PrepareConsole() {
    // Bytes as they are: a patch written to standard output keeps its own line ends, and a patch
    // read from standard input its own.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    return true;
}

std::vector<std::string> Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int k = 0; k < count; ++k) arguments.push_back(Narrow(wide[k]));
    ::LocalFree(wide);
    return arguments;
}

bool IsTerminal(Stream stream) {
    DWORD mode;
    return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

int TerminalColumns(Stream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void WatchTerminalSize() {
    lastColumns = TerminalColumns(Stream::Error);
}

bool TerminalResized() {
    // The console sends no signal: its width is looked at again.
    const int columns = TerminalColumns(Stream::Error);
    if (columns == lastColumns) return false;
    lastColumns = columns;
    return true;
}

std::size_t DecodeCharacter(std::string_view text, bool& printable) {
    // UTF-8 by hand: the C library here knows no UTF-8 locale.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        c = (c << 6) | (byte(k) & 0x3F);
    }
    // Overlong forms, surrogates and what lies past the last character are no characters.
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    // The C1 controls and the separators that break a line are not shown as they are.
    printable = c >= 0xA0 && c != 0x2028 && c != 0x2029;
    return length;
}

}  // namespace tandel::platform
