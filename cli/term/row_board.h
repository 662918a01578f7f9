#pragma once
// The rows of several ports on a terminal, one per port.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/base/program.h"

namespace cli {

// Rows on a terminal, one per port, redrawn in place below the lines printed
// so far; lines printed meanwhile go above them.
class RowBoard {
public:
    // `width`: the terminal's columns (0: unknown); a row is cut to fit, so
    // that none wraps and the cursor's moves still meet the rows.
    RowBoard(TextSink out, std::vector<std::string> labels, std::function<int()> width = nullptr);
    // A row below the others, for a port that came later.
    void AddRow(const std::string& label);
    void Set(std::size_t row, const std::string& text);
    // What the row keeps beside its state (a station's port: its last result
    // and counts), in a column between the label and the state, as wide as
    // the widest row's; colours take no room.
    void Keep(std::size_t row, const std::string& text);
    // The room that column takes before each state: 0 while no row keeps any.
    std::size_t KeptWidth() const { return m_keptWidth == 0 ? 0 : m_keptWidth + 2; }
    // `to`: the line goes there (standard output on the same terminal), the
    // rows' own movements stay on theirs.
    void PrintAbove(const std::string& line, const TextSink& to = nullptr);
    // Leaves the rows as they are, the cursor below them.
    void Finish();

private:
    void DrawAll();
    void Redraw(std::size_t row);
    std::string Row(std::size_t row) const;

    TextSink m_out;
    std::function<int()> m_width;
    std::vector<std::string> m_labels;
    std::vector<std::string> m_texts;
    std::vector<std::string> m_kept;
    std::size_t m_labelWidth = 0;
    std::size_t m_keptWidth = 0;
    bool m_drawn = false;
};

}  // namespace cli
