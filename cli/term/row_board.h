#pragma once
// The rows of several ports on a terminal, one per port.

#include <cstddef>
#include <string>
#include <vector>

#include "cli/base/program.h"

namespace cli {

// Rows on a terminal, one per port, redrawn in place below the lines printed
// so far; lines printed meanwhile go above them.
class RowBoard {
public:
    RowBoard(TextSink out, std::vector<std::string> labels);
    // A row below the others, for a port that came later.
    void AddRow(const std::string& label);
    void Set(std::size_t row, const std::string& text);
    // `to`: the line goes there (standard output on the same terminal), the
    // rows' own movements stay on theirs.
    void PrintAbove(const std::string& line, const TextSink& to = nullptr);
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
