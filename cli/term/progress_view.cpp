#include "cli/term/progress_view.h"

#include <algorithm>
#include <cstdio>

#include "app/protocol.h"
#include "cli/base/download_time.h"
#include "cli/base/printable.h"

namespace cli {

namespace {

constexpr int kDefaultWidth = 80;
constexpr int kBarWidth = 20;
constexpr int kMinBarWidth = 8;
// Less of the status than this is left out.
constexpr int kMinStatus = 12;

std::string Bar(int percent, int width) {
    const int filled = std::clamp(percent, 0, 100) * width / 100;
    std::string bar(static_cast<std::size_t>(width) + 2, '.');
    bar.front() = '[';
    bar.back() = ']';
    bar.replace(1, static_cast<std::size_t>(filled), static_cast<std::size_t>(filled), '#');
    return bar;
}

std::string Percent(int percent) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", std::clamp(percent, 0, 100));
    return text;
}

// What follows the bar: percent, lines and time left.
std::string Figures(const ProgressFigures& f) {
    std::string text = Percent(f.percent);
    if (f.sending)
        text += "  " + std::to_string(f.linesSent) + "/" + std::to_string(f.lineCount) + " lines";
    if (f.leftMs >= 0) text += "  " + FormatDuration(f.leftMs) + " left";
    return text;
}

}  // namespace

std::string FormatDuration(std::int64_t ms) {
    const std::int64_t seconds = ms <= 0 ? 0 : (ms + 999) / 1000;
    const std::int64_t s = seconds % 60;
    return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

std::string FormatTerminalLine(const ProgressFigures& f, int width) {
    if (width <= 0) width = kDefaultWidth;
    const int room = width - 1;
    const std::string tail = Figures(f);
    // The bar gives way first, then the status text, the figures last.
    const int spare = room - static_cast<int>(f.status.size() + tail.size()) - 4;
    const int bar = std::clamp(spare, kMinBarWidth, kBarWidth);
    // Built piece by piece: gcc 12 at -O3 sees a false overlap in " " + temporary.
    std::string right = " ";
    right += Bar(f.percent, bar);
    right += " ";
    right += tail;
    int statusRoom = std::max(0, room - static_cast<int>(right.size()));
    // A stub of the status says nothing ("Do"): the bar and figures alone.
    if (statusRoom < static_cast<int>(f.status.size()) && statusRoom < kMinStatus) statusRoom = 0;
    std::string line = f.status.substr(0, static_cast<std::size_t>(statusRoom)) + right;
    if (statusRoom == 0 && !line.empty() && line[0] == ' ') line.erase(0, 1);
    if (static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(room));
    return line;
}

std::string FormatRecordLine(const ProgressFigures& f) {
    const std::string figures = Figures(f);
    const std::size_t start = figures.find_first_not_of(' ');
    return f.status + " " + figures.substr(start == std::string::npos ? 0 : start);
}

ProgressView::ProgressView(ViewMode mode, fw::ITimerHost& clock, TextSink out, TextSink err,
                           std::function<int()> width)
    : m_mode(mode),
      m_clock(clock),
      m_out(std::move(out)),
      m_err(std::move(err)),
      m_width(std::move(width)) {}

ProgressFigures ProgressView::Figures(const DialogProgress& p) {
    ProgressFigures f;
    // The status names the file: shown, never obeyed.
    f.status = Printable(p.status);
    f.lineCount = p.lineCount;
    // The erase wait ends by counting its ticks down to 0; until the press
    // has set the download going, the figures of the last one do not count.
    f.sending = p.downloading && p.eraseTicksLeft == 0;
    const std::uint64_t now = m_clock.NowNs();
    if (f.sending && !m_wasSending) m_sendStartNs = now;
    m_wasSending = f.sending;

    if (!f.sending) {
        const int span = p.barUpper - p.barLower;
        const int ticksLeft = p.downloading ? p.eraseTicksLeft : kEraseTicks;
        f.percent = p.downloading && span > 0 ? (p.barPos - p.barLower) * 100 / span : 0;
        f.leftMs = PacingLeftWhileErasingMs(ticksLeft, f.lineCount);
        return f;
    }

    f.linesSent = std::clamp(p.linesSent, 0, f.lineCount);
    f.percent = f.lineCount > 0 ? f.linesSent * 100 / f.lineCount : 100;
    f.leftMs = PacingLeftWhileSendingMs(f.linesSent, f.lineCount);
    if (f.linesSent > 0) {
        // The writes take time of their own: spread what they took so far
        // over the lines still to go.
        const auto elapsedMs = static_cast<std::int64_t>((now - m_sendStartNs) / 1000000);
        const std::int64_t paced = std::int64_t{kFirstLineDelayMs} + LinePausesMs(f.linesSent - 1);
        const std::int64_t extra = std::max<std::int64_t>(0, elapsedMs - paced);
        f.leftMs += extra * (f.lineCount - f.linesSent) / f.linesSent;
    }
    return f;
}

void ProgressView::EndLine() {
    if (!m_lineOpen) return;
    m_out("\n");
    m_lineOpen = false;
    m_drawn.clear();
}

void ProgressView::Update(const DialogProgress& progress) {
    if (!progress.statusShown) {
        EndLine();
        m_haveStatus = false;
        return;
    }
    const ProgressFigures f = Figures(progress);
    const bool newStatus = !m_haveStatus || f.status != m_lastStatus;
    m_lastStatus = f.status;
    m_haveStatus = true;

    if (m_mode == ViewMode::Row) {
        if (m_row) m_row(FormatTerminalLine(f, m_width ? m_width() : kDefaultWidth));
    } else if (m_mode == ViewMode::Terminal) {
        if (newStatus) EndLine();
        const std::string line = FormatTerminalLine(f, m_width ? m_width() : kDefaultWidth);
        if (line == m_drawn) return;
        // Blanks rather than an erase sequence: old Windows consoles know none.
        const std::size_t wipe = m_drawn.size() > line.size() ? m_drawn.size() - line.size() : 0;
        m_out("\r" + line + std::string(wipe, ' '));
        m_drawn = line;
        m_lineOpen = true;
    } else if (m_mode == ViewMode::Lines) {
        if (newStatus) {
            m_out(f.status + "\n");
            m_lastTenth = 0;
        } else if (f.percent / 10 > m_lastTenth) {
            m_lastTenth = f.percent / 10;
            m_out(FormatRecordLine(f) + "\n");
        }
    }
}

void ProgressView::ShowMessage(const std::string& text, Tone tone) {
    if (m_mode == ViewMode::Row) {
        std::string line = text;
        std::replace(line.begin(), line.end(), '\n', ' ');
        if (m_row) m_row(Coloured(line, tone));
        return;
    }
    EndLine();
    m_err(Coloured(text, tone) + "\n");
}

void ProgressView::Finish() {
    EndLine();
}

}  // namespace cli
