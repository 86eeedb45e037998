#include "ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

// A byte count in B, KiB, MiB, GiB or TiB.
std::string Size(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) v /= 1024, ++u;
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
    return text;
}

}  // namespace

std::string ProgressLine::Layout(const std::string& label, uint64_t done, uint64_t total,
                                 double rate, std::size_t columns) {
    const uint64_t shown = std::min(done, total);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3u%%",
                  static_cast<unsigned>(total == 0 ? 100 : shown * 100 / total));
    // The parts after the percentage, the most important first.
    std::vector<std::string> tail{Size(done) + " of " + Size(total)};
    if (rate > 0) {
        if (total > done) {
            const auto left = static_cast<uint64_t>(static_cast<double>(total - done) / rate);
            char text[40];
            std::snprintf(text, sizeof text, "%llu:%02llu left",
                          static_cast<unsigned long long>(left / 60),
                          static_cast<unsigned long long>(left % 60));
            tail.push_back(text);
        }
        tail.push_back(Size(static_cast<uint64_t>(rate)) + "/s");
    }
    std::string head = label;
    head.resize(std::max(head.size(), kLabelWidth), ' ');
    // Every part, then fewer: with a bar where one of the fewest cells fits, else without.
    for (std::size_t keep = tail.size() + 1; keep-- > 0;) {
        std::string rest = percent;
        for (std::size_t k = 0; k < keep; ++k) rest += "  " + tail[k];
        const std::size_t plain = head.size() + 2 + rest.size();
        if (plain + kFewestCells + 3 <= columns) {
            const std::size_t cells = std::min(kMostCells, columns - plain - 3);
            const std::size_t filled =
                total == 0 ? cells : static_cast<std::size_t>(shown * cells / total);
            return head + "  [" + std::string(filled, '#') + std::string(cells - filled, ' ') +
                   "] " + rest;
        }
        if (plain <= columns) return head + "  " + rest;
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
    // A terminal that does not tell its width is taken to have the usual 80 columns. The line
    // leaves the last column free, so that it never wraps, and two more for the "^C" the
    // terminal echoes after it when Ctrl-C is typed.
    const std::size_t columns = columns_ > 0 ? static_cast<std::size_t>(columns_) : 80;
    return columns > kEchoRoom + 1 ? columns - kEchoRoom - 1 : 1;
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
