#pragma once
// A records database and a station's recorder in memory, on the virtual
// clock, for the tests of the station's side of --db and of `records`: what
// was kept and in which order, a Keep or an Add that fails, the server's
// news at set times, and answers that are not checked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/records/record_database.h"
#include "tests/fakes/fake_timer_host.h"

namespace fake {

struct RecordStore {
    std::vector<cli::DownloadRecord> records;  // in the order added
    std::string keepFails;                     // "": Keep succeeds
    std::string addFails;                      // "": Add succeeds
    std::string openFails;                     // "": the database opens
    // The server does not answer: answers are not checked, with this reason.
    std::string unchecked;
    // Called in each Keep before the record is kept.
    std::function<void(const cli::DownloadRecord&)> onKeep;
    // The server's news at virtual times (ms): up, waiting, why.
    std::vector<std::tuple<std::uint64_t, bool, std::size_t, std::string>> newsAt;
    // What the opener was given.
    std::vector<std::string> opened;  // the URLs as shown
    std::string spool;
    std::vector<std::string> asked;  // the serials asked about
    // The records the spool holds at the end, and what a flush leaves of them
    // with its reason; the limits each flush was given (ms).
    std::size_t waiting = 0;
    std::size_t leftByFlush = 0;
    std::string flushWhy;
    std::vector<std::int64_t> flushes;

    bool Has(const std::string& id) const {
        for (const cli::DownloadRecord& r : records)
            if (r.recordId == id) return true;
        return false;
    }
    std::optional<cli::DownloadRecord> LastCompleted(const std::string& serial) const {
        std::optional<cli::DownloadRecord> last;
        for (const cli::DownloadRecord& r : records)
            if (r.unitSerial == serial && r.result == "completed") last = r;
        return last;
    }
};

class FakeDatabase : public cli::RecordDatabase {
public:
    explicit FakeDatabase(RecordStore& store) : m_store(store) {}
    bool Add(const std::vector<cli::DownloadRecord>& records, std::size_t& added,
             std::string& why) override {
        added = 0;
        if (!m_store.addFails.empty()) {
            why = m_store.addFails;
            return false;
        }
        for (const cli::DownloadRecord& r : records)
            if (!m_store.Has(r.recordId)) {
                m_store.records.push_back(r);
                ++added;
            }
        return true;
    }
    bool Find(const cli::RecordFilter& f, std::vector<cli::DownloadRecord>& out,
              std::string&) override {
        out.clear();
        for (const cli::DownloadRecord& r : m_store.records) {
            const auto is = [](const std::string& want, const std::string& have) {
                return want.empty() || want == have;
            };
            if (!is(f.unitSerial, r.unitSerial) || !is(f.release, r.release) ||
                !is(f.station, r.station) || !is(f.lot, r.lot) || !is(f.result, r.result))
                continue;
            if (r.fileSha256.compare(0, f.sha256Prefix.size(), f.sha256Prefix) != 0) continue;
            if (f.sinceUtcMs && r.startUtcMs < *f.sinceUtcMs) continue;
            if (f.untilUtcMs && r.startUtcMs >= *f.untilUtcMs) continue;
            out.push_back(r);
        }
        return true;
    }
    bool LastCompleted(const std::string& serial, std::optional<cli::DownloadRecord>& record,
                       std::string&) override {
        record = m_store.LastCompleted(serial);
        return true;
    }

private:
    RecordStore& m_store;
};

class FakeRecorder : public cli::Recorder {
public:
    FakeRecorder(RecordStore& store, VirtualClock& clock, ServerNews news)
        : m_store(store), m_clock(clock), m_news(std::move(news)) {}
    bool Keep(const cli::DownloadRecord& record, std::string& why) override {
        if (m_store.onKeep) m_store.onKeep(record);
        if (!m_store.keepFails.empty()) {
            why = m_store.keepFails;
            return false;
        }
        m_store.records.push_back(record);
        return true;
    }
    std::size_t Waiting() const override { return m_store.waiting; }
    bool ServerUp() const override { return m_store.unchecked.empty(); }
    void Ask(const std::string& serial) override {
        m_store.asked.push_back(serial);
        m_asked.push_back(serial);
    }
    std::vector<Answer> Answers() override {
        // The news comes on the loop's turns here, as it would between them.
        while (m_nextNews < m_store.newsAt.size() &&
               std::get<0>(m_store.newsAt[m_nextNews]) <= m_clock.now) {
            const auto& [ms, up, waiting, why] = m_store.newsAt[m_nextNews++];
            if (m_news) m_news(up, waiting, why);
        }
        std::vector<Answer> answers;
        for (const std::string& serial : m_asked) {
            Answer a;
            a.serial = serial;
            a.checked = m_store.unchecked.empty();
            a.why = m_store.unchecked;
            if (a.checked) a.completed = m_store.LastCompleted(serial);
            answers.push_back(a);
        }
        m_asked.clear();
        return answers;
    }
    bool Flush(std::int64_t limitMs, std::string& why) override {
        m_store.flushes.push_back(limitMs);
        m_store.waiting = m_store.leftByFlush;
        if (m_store.waiting == 0) return true;
        why = m_store.flushWhy;
        return false;
    }

private:
    RecordStore& m_store;
    VirtualClock& m_clock;
    ServerNews m_news;
    std::size_t m_nextNews = 0;
    std::vector<std::string> m_asked;
};

// Sets the platform's openers to the store's fakes.
template <typename Platform>
void UseRecordStore(Platform& p, RecordStore& store, VirtualClock& clock) {
    p.openRecorder = [&store, &clock](const cli::DbUrl& url, const std::string& spool,
                                      cli::Recorder::ServerNews news,
                                      std::string& why) -> std::unique_ptr<cli::Recorder> {
        store.opened.push_back(url.shown);
        store.spool = spool;
        if (!store.openFails.empty()) {
            why = store.openFails;
            return nullptr;
        }
        return std::make_unique<FakeRecorder>(store, clock, std::move(news));
    };
    p.openRecordDatabase = [&store](const cli::DbUrl& url,
                                    std::string& why) -> std::unique_ptr<cli::RecordDatabase> {
        store.opened.push_back(url.shown);
        if (!store.openFails.empty()) {
            why = store.openFails;
            return nullptr;
        }
        return std::make_unique<FakeDatabase>(store);
    };
}

}  // namespace fake
