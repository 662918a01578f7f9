#pragma once
// The run's own lines: a result on standard output, anything else on
// standard error; above the rows where a row board shows the ports.

#include <string>

#include "cli/base/platform.h"
#include "cli/term/row_board.h"

namespace cli {

class RunLines {
public:
    explicit RunLines(Platform& platform) : m_p(platform) {}
    // The rows the lines go above from now on; none: plain lines.
    void SetBoard(RowBoard* board) { m_board = board; }
    // `error`: on standard error; else on standard output.
    void Say(const std::string& text, bool error) const;

private:
    Platform& m_p;
    RowBoard* m_board = nullptr;
};

}  // namespace cli
