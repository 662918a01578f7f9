#pragma once
// What a download shows on a console: the status text and a progress bar
// with percent, lines sent and time left. On a terminal the line is redrawn
// in place; otherwise one line is written per status change and per tenth
// of the progress; quiet shows nothing. Messages go to standard error.

#include <cstdint>
#include <functional>
#include <string>

#include "cli/base/program.h"
#include "cli/drive/dialog_driver.h"
#include "cli/term/terminal.h"
#include "framework/timer_loop.h"

namespace cli {

// Row: one row among several on a terminal (a download per port); the row's
// text goes to the row sink, which draws it, and messages too, one line each.
enum class ViewMode { Terminal, Lines, Quiet, Row };

// One moment of the download as the view shows it.
struct ProgressFigures {
    CString status;
    int percent = 0;
    bool sending = false;  // lines are going out (else the erase wait)
    int linesSent = 0;
    int lineCount = 0;
    std::int64_t leftMs = -1;  // -1: not known
};

// "m:ss", rounded up to whole seconds.
std::string FormatDuration(std::int64_t ms);
// The line drawn on a terminal of `width` columns; never longer than width - 1.
std::string FormatTerminalLine(const ProgressFigures& figures, int width);
// The line written at each tenth when the output is no terminal.
std::string FormatRecordLine(const ProgressFigures& figures);

// Shows a download as its driver reports it: connect the driver's progress
// and message events.
class ProgressView {
public:
    ProgressView(ViewMode mode, fw::ITimerHost& clock, TextSink out, TextSink err,
                 std::function<int()> width);

    // Where a Row view draws its text.
    void SetRowSink(TextSink row) { m_row = std::move(row); }

    // The status text or the progress bar changed.
    void Update(const DialogProgress& progress);
    // A message box: shown at once, nobody has to close it; in the tone's
    // colour, where the caller's stream shows colours.
    void ShowMessage(const std::string& text, Tone tone = Tone::None);
    // Ends a line left open on the terminal.
    void Finish();

    ProgressFigures Figures(const DialogProgress& progress);

private:
    void EndLine();

    ViewMode m_mode;
    fw::ITimerHost& m_clock;
    TextSink m_out;
    TextSink m_err;
    std::function<int()> m_width;
    TextSink m_row;

    bool m_lineOpen = false;
    std::string m_drawn;
    CString m_lastStatus;
    bool m_haveStatus = false;
    int m_lastTenth = 0;
    bool m_wasSending = false;
    std::uint64_t m_sendStartNs = 0;
};

}  // namespace cli
