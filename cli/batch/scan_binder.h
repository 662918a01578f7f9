#pragma once
// The units' serials a station scans: the scanner's text cut into serials,
// each checked, and bound in the order scanned to the displays as they
// arrive. A serial stays its display's until that unit's download ends; one
// that completed in this run is refused unless it is taken again (rework).
// With a records database a serial is checked against the earlier runs too:
// it waits, checking, until the database answers, and the serials still bind
// in the order scanned.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The longest serial a scan may give.
constexpr std::size_t kMaxSerial = 64;

// A scanner's text as lines: each ends at a carriage return, a line feed or
// both (scanners send any of them); empty lines are none. A line longer than
// a serial can be is kept only as far as the checks need, and said too long.
class ScanLines {
public:
    struct Line {
        std::string text;  // at most kMaxSerial + 1 bytes
        bool tooLong = false;
    };
    std::vector<Line> Add(std::string_view bytes);

private:
    std::string m_partial;
    bool m_tooLong = false;
};

// Why `line` is no serial ("" when it is one): a serial is 1 to 64 printable
// ASCII characters, the blanks around it not counted.
std::string SerialProblem(const ScanLines::Line& line);
// The serial in `line`: without the blanks around it.
std::string TrimSerial(const std::string& line);

class ScanBinder {
public:
    // `askEarlier`: each serial waits for the answer of the earlier runs.
    explicit ScanBinder(bool rework, bool askEarlier = false)
        : m_rework(rework), m_askEarlier(askEarlier) {}

    struct Scan {
        // Checking: ask the database whether it completed in an earlier run,
        // and give its answer to Answered.
        enum class Kind { Waiting, Bound, Refused, Checking } kind = Kind::Refused;
        std::string serial;    // the serial, or what was read (a refusal)
        std::size_t port = 0;  // Bound: the held display's port
        std::string why;       // Refused: why
    };
    // A line the scanner gave. `portName(port)` names a port in a refusal.
    Scan Take(const ScanLines::Line& line, const std::function<std::string(std::size_t)>& portName);

    // The answer of the earlier runs for a serial that was Checking:
    // `earlier`, if it completed in one, says where ("unit 4 on S1 at ...").
    // Returns the serials whose turn came, in the order scanned: each
    // Waiting, Bound or Refused as Take would have; none while one scanned
    // before still waits for its answer.
    std::vector<Scan> Answered(const std::string& serial,
                               const std::optional<std::string>& earlier);

    // A display arrived at `port`: the serial it is bound to (the one it kept
    // when it went before its download began, else the first waiting);
    // none when none waits.
    std::optional<std::string> Arrived(std::size_t port);
    // The display at `port` waits for its scan; the next serial is its.
    void Hold(std::size_t port) { m_held.push_back(port); }
    // The display went: held, it waits no more (its serial, if it got one
    // meanwhile, waits for the next display there).
    void Left(std::size_t port);
    // The download of `port`'s display ended as unit `unit`; `completed`: a
    // serial scanned again later is a repeat.
    void Finished(std::size_t port, bool completed, int unit);

    // Whether that serial completed before and was taken again.
    bool ReworkOf(std::size_t port) const;
    const std::deque<std::string>& Waiting() const { return m_waiting; }
    // Whether a serial waits for the answer of the earlier runs.
    bool Checking() const { return !m_checking.empty(); }

private:
    // The serial, past every check, to the held display or the queue.
    Scan Place(const std::string& serial, bool repeat);

    struct Checked {
        std::string serial;
        bool answered = false;
        std::optional<std::string> earlier;
    };
    bool m_rework;
    bool m_askEarlier;
    std::deque<Checked> m_checking;  // in the order scanned
    std::deque<std::string> m_waiting;
    std::deque<std::size_t> m_held;
    std::map<std::size_t, std::string> m_bound;
    std::set<std::size_t> m_reworked;        // ports whose serial is a rework
    std::set<std::string> m_reworkSerials;   // waiting serials that are reworks
    std::map<std::string, int> m_completed;  // serial: the unit that completed it
};

}  // namespace cli
