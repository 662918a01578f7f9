#pragma once
// Downloads on several ports at once, and the station that waits for each
// next display: one main window per port, all in memory on one thread, each
// with its own timers and its own state, run by one loop over the timer host.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/download_log.h"
#include "cli/options.h"
#include "cli/pinned_files.h"
#include "cli/probe_bypass.h"
#include "cli/session.h"
#include "cmdset/firmware_review.h"

namespace cli {

// What every port downloads: one command set, read and checked once.
struct DownloadJob {
    CString diskName;  // the file's name as on disk
    CString path;      // as the loader opens it
    std::vector<std::uint8_t> bytes;
    FirmwareReview review;
};

struct ParallelContext {
    Platform& platform;
    const Options& options;
    ProbeBypassCommApi& comm;
    PinnedFileApi& files;
    bool& exitRequested;  // the console application's flag, set by a start-up that ends
    DownloadLog* log = nullptr;  // none: no log
};

// Runs one download per port of options.ports (none: the display's fixed
// path), or with options.wait the station; returns the worst exit status.
int RunParallelDownloads(ParallelContext& context, const DownloadJob& job);

// The worse of two exit statuses: a failure (6, 5, 2, 4, 3, 1 in that order)
// before a stop (signals, 130 and the like) before 0.
int WorseStatus(int a, int b);
// What an exit status means, in a word or two, for the table and the log.
std::string ResultOfStatus(int status);

// Rows on a terminal, one per port, redrawn in place below the lines printed
// so far; lines printed meanwhile go above them.
class RowBoard {
public:
    RowBoard(TextSink out, std::vector<std::string> labels);
    void Set(std::size_t row, const std::string& text);
    void PrintAbove(const std::string& line);
    // Leaves the rows as they are, the cursor below them.
    void Finish();

private:
    void DrawAll();
    std::string Row(std::size_t row) const;

    TextSink m_out;
    std::vector<std::string> m_labels;
    std::vector<std::string> m_texts;
    std::size_t m_labelWidth = 0;
    bool m_drawn = false;
};

}  // namespace cli
