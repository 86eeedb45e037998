#include "ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "FileIo.h"
#include "Quoting.h"
#include "platform/Terminal.h"

namespace tandel::cli {

namespace {

constexpr std::size_t kLabelWidth = 14;  // "writing target", the longest label
constexpr std::size_t kFewestCells = 10;
constexpr std::size_t kMostCells = 40;
constexpr auto kDelay = std::chrono::milliseconds(300);
constexpr std::size_t kEchoRoom = 2;  // "^C"

// The time from the start of a run to the first drawing of its line: TANDEL_PROGRESS_DELAY
// milliseconds where it is set to a number, else kDelay.
std::chrono::milliseconds Delay() {
    const char* text = std::getenv("TANDEL_PROGRESS_DELAY");
    if (!text || *text == '\0') return kDelay;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    return *end == '\0' && ms >= 0 ? std::chrono::milliseconds(ms) : kDelay;
}

const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};

// The unit a byte count is written in (an index of kUnits): the largest in which it is 1 or more.
int UnitOf(uint64_t bytes) {
    double v = static_cast<double>(bytes);
    int unit = 0;
    while (v >= 1024 && unit < 4) v /= 1024, ++unit;
    return unit;
}

// A number of bytes in a unit, without the unit: whole bytes, else one decimal.
std::string Number(uint64_t bytes, int unit) {
    double v = static_cast<double>(bytes);
    for (int u = 0; u < unit; ++u) v /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f" : "%.1f", v);
    return text;
}

// A byte count in its own unit: "1.2 GiB".
std::string Size(uint64_t bytes) {
    const int unit = UnitOf(bytes);
    return Number(bytes, unit) + " " + kUnits[unit];
}

// The bytes done of the total in full ("512.0 MiB of 2.0 GiB"), and short, both in the total's
// unit ("0.5/2.0 GiB").
std::string FullSizes(uint64_t done, uint64_t total) {
    return Size(done) + " of " + Size(total);
}
std::string ShortSizes(uint64_t done, uint64_t total) {
    const int unit = UnitOf(total);
    return Number(done, unit) + "/" + Number(total, unit) + " " + kUnits[unit];
}

// The parts after the percentage, each after two blanks; empty ones left out.
std::string Tail(std::initializer_list<std::string> parts) {
    std::string tail;
    for (const std::string& part : parts)
        if (!part.empty()) tail.append("  ").append(part);
    return tail;
}

}  // namespace

std::size_t ProgressLine::RoomFor(int columns) {
    // A terminal that does not tell its width is taken to have the usual 80 columns. The line
    // leaves the last column free, so that it never wraps, and two more for the "^C" the
    // terminal echoes after it when Ctrl-C is typed.
    const std::size_t width = columns > 0 ? static_cast<std::size_t>(columns) : 80;
    return width > kEchoRoom + 1 ? width - kEchoRoom - 1 : 1;
}

std::string ProgressLine::Layout(const std::string& label, uint64_t done, uint64_t total,
                                 double rate, std::size_t columns) {
    const uint64_t shown = std::min(done, total);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3u%%",
                  static_cast<unsigned>(total == 0 ? 100 : shown * 100 / total));
    std::string left, speed;
    if (rate > 0) {
        if (total > done) {
            const auto seconds = static_cast<uint64_t>(static_cast<double>(total - done) / rate);
            char text[40];
            std::snprintf(text, sizeof text, "%llu:%02llu left",
                          static_cast<unsigned long long>(seconds / 60),
                          static_cast<unsigned long long>(seconds % 60));
            left = text;
        }
        speed = Size(static_cast<uint64_t>(rate)) + "/s";
    }
    // What follows the percentage, from the most to the least: every figure, then the sizes
    // short, then without the rate, without the time left, without the sizes. The bar goes only
    // after all of them: the first that leaves room for the fewest cells of a bar is drawn with
    // one; where none does, the first that fits without.
    const std::string full = FullSizes(done, total), compact = ShortSizes(done, total);
    const std::string tails[] = {Tail({full, left, speed}), Tail({compact, left, speed}),
                                 Tail({compact, left}), Tail({compact}), ""};
    std::string head = label;
    head.resize(std::max(head.size(), kLabelWidth), ' ');
    for (const bool bar : {true, false}) {
        for (const std::string& tail : tails) {
            const std::string rest = percent + tail;
            const std::size_t plain = head.size() + 2 + rest.size();
            if (bar && plain + kFewestCells + 3 <= columns) {
                const std::size_t cells = std::min(kMostCells, columns - plain - 3);
                const std::size_t filled =
                    total == 0 ? cells : static_cast<std::size_t>(shown * cells / total);
                return head + "  [" + std::string(filled, '#') + std::string(cells - filled, ' ') +
                       "] " + rest;
            }
            if (!bar && plain <= columns) return head + "  " + rest;
        }
    }
    std::string line = label + " " + percent;
    if (line.size() > columns) line.resize(columns);
    return line;
}

ProgressLine::ProgressLine()
    : onTerminal_(platform::IsTerminal(platform::Stream::Error)),
      delay_(Delay()),
      start_(Clock::now()) {
    if (!onTerminal_) return;
    columns_ = platform::TerminalColumns(platform::Stream::Error);
    platform::WatchTerminalSize();
}

ProgressLine::~ProgressLine() {
    Clear();
    if (!signalText_.empty()) ClearInterruptNote();
}

void ProgressLine::Show(const std::string& label, uint64_t done, uint64_t total) {
    if (!onTerminal_) return;
    const Clock::time_point now = Clock::now();
    if (label != label_) {
        label_ = label;
        labelStart_ = now;
        labelStartDone_ = done;
    }
    if (now - start_ < delay_) return;
    if (platform::TerminalResized()) columns_ = platform::TerminalColumns(platform::Stream::Error);
    const double seconds = std::chrono::duration<double>(now - labelStart_).count();
    const double rate = seconds >= 0.5 && done > labelStartDone_
                            ? static_cast<double>(done - labelStartDone_) / seconds
                            : 0;
    Draw(Layout(label, done, total, rate, Room()));
}

std::size_t ProgressLine::Room() const {
    return RoomFor(columns_);
}

void ProgressLine::Draw(const std::string& line) {
    // Blanks what is left of a longer line before, within the line's columns. A signal that ends
    // the program at any instant finds the blanking of what is on the screen: it is given the
    // new width before the line is drawn.
    const std::size_t width = std::max(line.size(), std::min(drawn_, Room()));
    if (width != drawn_) {
        drawn_ = width;
        UpdateSignalText();
    }
    std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(width - line.size()), "");
    std::fflush(stderr);
}

void ProgressLine::Clear() {
    if (drawn_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_), "");
    std::fflush(stderr);
    drawn_ = 0;
    UpdateSignalText();
}

void ProgressLine::SetNote(const std::string& note) {
    note_ = note;
    UpdateSignalText();
}

void ProgressLine::UpdateSignalText() {
    std::string text;
    // The blanking also takes the "^C" a terminal may have echoed after the line.
    if (drawn_ > 0) text.append("\r").append(drawn_ + kEchoRoom, ' ').append("\r");
    text += note_;
    if (text == signalText_) return;
    signalText_ = text;
    if (text.empty())
        ClearInterruptNote();
    else
        SetInterruptNote(text);
}

}  // namespace tandel::cli
