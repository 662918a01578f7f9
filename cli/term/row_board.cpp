#include "cli/term/row_board.h"

#include <algorithm>

namespace cli {

RowBoard::RowBoard(TextSink out, std::vector<std::string> labels)
    : m_out(std::move(out)), m_labels(std::move(labels)), m_texts(m_labels.size()) {
    for (const std::string& label : m_labels) m_labelWidth = std::max(m_labelWidth, label.size());
}

// Built piece by piece: gcc 12 at -O3 sees a false overlap in "x" + temporary.
std::string RowBoard::Row(std::size_t row) const {
    std::string line = m_labels[row];
    line.append(m_labelWidth - m_labels[row].size() + 2, ' ');
    line += m_texts[row];
    return line;
}

void RowBoard::DrawAll() {
    std::string text;
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        text += '\r';
        text += Row(i);
        text += "\x1b[K\n";
    }
    m_out(text);
    m_drawn = true;
}

void RowBoard::AddRow(const std::string& label) {
    const std::size_t above = m_labels.size();
    m_labels.push_back(label);
    m_texts.emplace_back();
    m_labelWidth = std::max(m_labelWidth, label.size());
    if (!m_drawn) return;
    // Every row again: the labels' column may have grown.
    if (above > 0) m_out("\x1b[" + std::to_string(above) + "A");
    DrawAll();
}

void RowBoard::Set(std::size_t row, const std::string& text) {
    if (row >= m_texts.size() || (m_drawn && m_texts[row] == text)) return;
    m_texts[row] = text;
    if (!m_drawn) {
        DrawAll();
        return;
    }
    // Up to the row, redraw it, and back below the last one.
    const std::string up = std::to_string(m_labels.size() - row);
    m_out("\x1b[" + up + "A\r" + Row(row) + "\x1b[K\x1b[" + up + "B\r");
}

void RowBoard::PrintAbove(const std::string& line, const TextSink& to) {
    if (!m_drawn) {
        (to ? to : m_out)(line + "\n");
        return;
    }
    if (to) {
        // Up to the first row and the rows wiped; the line; the rows again.
        m_out("\x1b[" + std::to_string(m_labels.size()) + "A\r\x1b[J");
        to(line + "\n");
        DrawAll();
        return;
    }
    // The line where the first row was; the rows again below it.
    std::string text;
    for (const char c : line) text += c == '\n' ? std::string("\x1b[K\n") : std::string(1, c);
    m_out("\x1b[" + std::to_string(m_labels.size()) + "A\r" + text + "\x1b[K\n");
    DrawAll();
}

void RowBoard::Finish() {}

}  // namespace cli
