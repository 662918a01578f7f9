#include "cli/term/row_board.h"

#include <algorithm>

namespace cli {

namespace {

// The columns `text` takes: its colours' sequences take none.
std::size_t Shown(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            const std::size_t end = text.find('m', i);
            if (end == std::string::npos) break;
            i = end;
            continue;
        }
        // A UTF-8 continuation byte is part of the character before it.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

// `text` cut after `columns` columns, a colour begun ended.
std::string Cut(const std::string& text, std::size_t columns) {
    std::size_t shown = 0;
    bool coloured = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b') {
            const std::size_t end = text.find('m', i);
            if (end == std::string::npos) return text.substr(0, i);
            coloured = text.compare(i, end + 1 - i, "\x1b[0m") != 0;
            i = end;
            continue;
        }
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && shown++ == columns)
            return text.substr(0, i) + (coloured ? "\x1b[0m" : "");
    }
    return text;
}

}  // namespace

RowBoard::RowBoard(TextSink out, std::vector<std::string> labels, std::function<int()> width)
    : m_out(std::move(out)),
      m_width(std::move(width)),
      m_labels(std::move(labels)),
      m_texts(m_labels.size()),
      m_kept(m_labels.size()) {
    for (const std::string& label : m_labels) m_labelWidth = std::max(m_labelWidth, label.size());
}

// Built piece by piece: gcc 12 at -O3 sees a false overlap in "x" + temporary.
std::string RowBoard::Row(std::size_t row) const {
    std::string line = m_labels[row];
    line.append(m_labelWidth - m_labels[row].size() + 2, ' ');
    if (m_keptWidth > 0) {
        line += m_kept[row];
        line.append(m_keptWidth - Shown(m_kept[row]) + 2, ' ');
    }
    line += m_texts[row];
    // The last column left free: a row that fills it wraps on some terminals.
    const int width = m_width ? m_width() : 0;
    return width > 1 ? Cut(line, static_cast<std::size_t>(width - 1)) : line;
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
    m_kept.emplace_back();
    m_labelWidth = std::max(m_labelWidth, label.size());
    if (!m_drawn) return;
    // Every row again: the labels' column may have grown.
    if (above > 0) m_out("\x1b[" + std::to_string(above) + "A");
    DrawAll();
}

void RowBoard::Set(std::size_t row, const std::string& text) {
    if (row >= m_texts.size() || (m_drawn && m_texts[row] == text)) return;
    m_texts[row] = text;
    Redraw(row);
}

void RowBoard::Keep(std::size_t row, const std::string& text) {
    if (row >= m_kept.size() || (m_drawn && m_kept[row] == text)) return;
    m_kept[row] = text;
    std::size_t width = 0;
    for (const std::string& kept : m_kept) width = std::max(width, Shown(kept));
    if (width == m_keptWidth) {
        Redraw(row);
        return;
    }
    // The column grew or shrank: every row again, the states aligned.
    m_keptWidth = width;
    if (m_drawn) m_out("\x1b[" + std::to_string(m_labels.size()) + "A");
    DrawAll();
}

void RowBoard::Redraw(std::size_t row) {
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
