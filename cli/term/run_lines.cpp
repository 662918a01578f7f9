/*
 * Errors go above any board set; ordinary output does so only on a terminal, and otherwise goes
 * out directly.
 */
#include "cli/term/run_lines.h"

namespace cli {

void RunLines::Say(const std::string& text, bool error) const {
    if (error && m_board)
        m_board->PrintAbove(text);
    else if (error)
        m_p.err(text + "\n");
    else if (m_board && m_p.outputIsTerminal)
        m_board->PrintAbove(text, m_p.out);
    else
        m_p.out(text + "\n");
}

}  // namespace cli
