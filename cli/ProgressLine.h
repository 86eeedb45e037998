// The one progress line tandel-cli redraws on a terminal during a long run.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tandel::cli {

// The progress line of a long run on a terminal: one line on stderr, redrawn in place, never
// wider than the terminal less three columns (re-read when the terminal is resized): one so that
// it never wraps, two for the "^C" of a Ctrl-C. It is removed again before any message and when
// a signal ends the program.
class ProgressLine {
  public:
    using Clock = std::chrono::steady_clock;
    // The line is drawn only when stderr is a terminal.
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Shows label with done of total bytes, from the run's 0.3rd second on (or as many
    // milliseconds as TANDEL_PROGRESS_DELAY says).
    void Show(const std::string& label, uint64_t done, uint64_t total);
    // Removes the line, if one is drawn.
    void Clear();
    // The note a signal that ends the program prints after the line is removed ("" for none).
    void SetNote(const std::string& note);
    bool onTerminal() const { return onTerminal_; }

    // The line for a width of columns characters at most: the label, a bar, the percentage, the
    // bytes done of the total ("1.2 GiB of 2.0 GiB"), the time left and the rate. Where they do
    // not all fit, the sizes are shortened first ("1.2/2.0 GiB"), then the rate, the time left
    // and the sizes are left out, and the bar only after them. rate is in bytes a second, 0 while
    // it is not known.
    static std::string Layout(const std::string& label, uint64_t done, uint64_t total, double rate,
                              std::size_t columns);
    // The most characters the line may take on a terminal of these columns (0: one that does not
    // tell its width).
    static std::size_t RoomFor(int columns);

  private:
    // The most characters the line may take on the terminal.
    std::size_t Room() const;
    // Hands the signal handler what it prints: the blanking of the line, then the note.
    void UpdateSignalText();
    void Draw(const std::string& line);

    bool onTerminal_;
    std::chrono::milliseconds delay_;
    int columns_ = 0;
    std::size_t drawn_ = 0;  // characters of the line on the screen
    std::string note_;
    std::string signalText_;  // what the signal handler was last given
    Clock::time_point start_;
    std::string label_;  // the activity shown, once one is
    Clock::time_point labelStart_;
    uint64_t labelStartDone_ = 0;
};

}  // namespace tandel::cli
