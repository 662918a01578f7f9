/*
 * Hands the server's news from one thread to another through a single slot, passes each finished
 * unit's record to the recorder, and words the lines for both. Post and Take share the slot under
 * one mutex, held only for a copy or a comparison. A failed Keep reaches the unit as
 * RecordLostLine's text.
 */
#include "cli/records/record_sink.h"

#include "cli/base/printable.h"

namespace cli {

void ServerNewsBox::Post(bool up, std::size_t waiting, const std::string& why) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_latest = News{up, waiting, why};
}

std::optional<ServerNewsBox::News> ServerNewsBox::Take() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Compares states, not posts: down then up between two calls gives nothing, and a repeated
    // "down" with a new count stays unsaid. The slot is not emptied; m_saidUp alone stops a
    // repeat.
    if (!m_latest || m_latest->up == m_saidUp) return std::nullopt;
    m_saidUp = m_latest->up;
    return m_latest;
}

namespace {

std::string Records(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

class Keeper : public UnitSink {
public:
    Keeper(Recorder& recorder, std::string shown)
        : m_recorder(recorder), m_shown(std::move(shown)) {}
    void Take(FinishedUnit& unit) override {
        std::string why;
        if (!m_recorder.Keep(unit.record, why)) unit.Lost(RecordLostLine(m_shown, why, "download"));
    }

private:
    // Not owned: the recorder must outlive this sink.
    Recorder& m_recorder;
    const std::string m_shown;
};

}  // namespace

std::string ServerNewsLine(const ServerNewsBox::News& news, const std::string& shown) {
    const std::string db = "the records database " + Printable(shown);
    if (!news.up)
        return db + " does not answer" +
               (news.why.empty() ? "" : " (" + Printable(news.why) + ")") + "; " +
               Records(news.waiting) + (news.waiting == 1 ? " waits" : " wait") +
               " in the spool meanwhile";
    if (news.waiting == 0) return db + " answers again";
    // With 1 waiting this reads "the spool's record goes", with 3 "the spool's 3 records go".
    return db + " answers again; the spool's " +
           (news.waiting == 1 ? std::string("record goes") : Records(news.waiting) + " go") +
           " to it";
}

std::unique_ptr<UnitSink> RecordSink(Recorder& recorder, const std::string& shown) {
    return std::make_unique<Keeper>(recorder, shown);
}

std::string RecordLostLine(const std::string& shown, const std::string& why,
                           const std::string& what) {
    return "cannot keep the record in the records database " + Printable(shown) + ": " +
           Printable(why) + "; the record of this " + what + " is lost";
}

}  // namespace cli
