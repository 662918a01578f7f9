#include "cli/records/record_database.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "cli/records/pg_link.h"
#include "cli/records/record_store.h"
#include "cli/records/sqlite_link.h"

namespace cli {

namespace {

// What one statement may take: a query of the records command, and one of
// the sender's, which must give up on a hung server soon.
constexpr std::int64_t kQueryMs = 120000;
constexpr std::int64_t kSenderMs = 5000;
// The records the sender takes to the server in one transaction.
constexpr std::size_t kBatch = 100;
// The sender's wait between tries while the server does not answer.
constexpr int kFirstBackoffMs = 250;
constexpr int kLastBackoffMs = 4000;

std::unique_ptr<SqlRecordStore> OpenSqliteStore(const std::string& path, const std::string& shown,
                                                bool keepRuns, std::string& why) {
    std::unique_ptr<SqlLink> link = OpenSqliteLink(path, shown, why);
    if (!link) return nullptr;
    auto store = std::make_unique<SqlRecordStore>(std::move(link), keepRuns);
    if (!store->Prepare(why)) return nullptr;
    return store;
}

std::unique_ptr<SqlRecordStore> OpenPgStore(const DbUrl& url, std::int64_t statementMs,
                                            const std::atomic<bool>* stop, std::string& why) {
    std::unique_ptr<SqlLink> link = OpenPgLink(url.conninfo, url.shown, statementMs, stop, why);
    if (!link) return nullptr;
    auto store = std::make_unique<SqlRecordStore>(std::move(link), true);
    if (!store->Prepare(why)) return nullptr;
    return store;
}

// Makes each missing folder of `folder` (only the user may enter them).
bool MakeFolders(const std::string& folder, std::string& why) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make the folder '" + part + "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The spool's file where none is given: the user's state folder.
bool DefaultSpoolPath(std::string& path, std::string& why) {
    std::string folder;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state != nullptr && state[0] == '/') {
        folder = std::string(state) + "/flashlyn";
    } else if (home != nullptr && home[0] != '\0') {
        folder = std::string(home) + "/.local/state/flashlyn";
    } else {
        why = "no folder for the spool: neither XDG_STATE_HOME nor HOME is set (give --spool)";
        return false;
    }
    if (!MakeFolders(folder, why)) return false;
    path = folder + "/spool.sqlite";
    return true;
}

class SqliteRecorder : public Recorder {
public:
    explicit SqliteRecorder(std::unique_ptr<SqlRecordStore> store) : m_store(std::move(store)) {}

    bool Keep(const DownloadRecord& record, std::string& why) override {
        std::size_t added = 0;
        return m_store->Add({record}, added, why);
    }
    std::size_t Waiting() const override { return 0; }
    bool ServerUp() const override { return true; }
    void Ask(const std::string& serial) override {
        Answer answer;
        answer.serial = serial;
        answer.checked = m_store->LastCompleted(serial, answer.completed, answer.why);
        m_answers.push_back(std::move(answer));
    }
    std::vector<Answer> Answers() override { return std::exchange(m_answers, {}); }
    bool Flush(std::int64_t, std::string&) override { return true; }

private:
    std::unique_ptr<SqlRecordStore> m_store;
    std::vector<Answer> m_answers;
};

// PostgreSQL: Keep commits to the spool; the sender takes the spool's
// records to the server, oldest first, and removes each only once the
// server committed it.
class SpoolingRecorder : public Recorder {
public:
    SpoolingRecorder(const DbUrl& url, std::unique_ptr<SqlRecordStore> spool, std::size_t waiting,
                     std::unique_ptr<SqlRecordStore> server, std::string serverWhy,
                     std::shared_ptr<std::atomic<bool>> stop, ServerNews news)
        : m_url(url),
          m_spool(std::move(spool)),
          m_news(std::move(news)),
          m_waiting(waiting),
          m_stopFlag(std::move(stop)) {
        m_up = server != nullptr;
        m_thread = std::thread([this, s = std::move(server), w = std::move(serverWhy)]() mutable {
            Send(std::move(s), w);
        });
    }

    ~SpoolingRecorder() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopFlag->store(true);
        m_wake.notify_all();
        m_thread.join();
    }

    bool Keep(const DownloadRecord& record, std::string& why) override {
        std::size_t added = 0;
        {
            std::lock_guard<std::mutex> lock(m_spoolMutex);
            if (!m_spool->Add({record}, added, why)) {
                why = "cannot keep the record in the spool: " + why;
                return false;
            }
            m_waiting += added;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work = true;
        }
        m_wake.notify_all();
        return true;
    }

    std::size_t Waiting() const override { return m_waiting.load(); }
    bool ServerUp() const override { return m_up.load(); }

    void Ask(const std::string& serial) override {
        // The spool holds the newest records: a completion there is the answer.
        Answer answer;
        answer.serial = serial;
        bool spooled = false;
        {
            std::lock_guard<std::mutex> lock(m_spoolMutex);
            spooled = m_spool->LastCompleted(serial, answer.completed, answer.why) &&
                      answer.completed.has_value();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (spooled) {
            answer.checked = true;
            m_answers.push_back(std::move(answer));
            return;
        }
        m_questions.push_back(serial);
        m_retryNow = true;
        m_wake.notify_all();
    }

    std::vector<Answer> Answers() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_answers, {});
    }

    bool Flush(std::int64_t limitMs, std::string& why) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_retryNow = true;
        m_wake.notify_all();
        m_wake.wait_for(lock, std::chrono::milliseconds(limitMs),
                        [&] { return m_waiting.load() == 0 || m_stop; });
        if (m_waiting.load() == 0) return true;
        why = std::to_string(m_waiting.load()) + " records wait in the spool for '" + m_url.shown +
              "'" + (m_lastWhy.empty() ? std::string() : ": " + m_lastWhy);
        return false;
    }

private:
    void Send(std::unique_ptr<SqlRecordStore> server, const std::string& firstWhy) {
        int backoffMs = kFirstBackoffMs;
        auto lost = [&](const std::string& why) {
            server.reset();
            Down(why);
            AnswerUnchecked(why);
            Pause(backoffMs);
            backoffMs = std::min(backoffMs * 2, kLastBackoffMs);
        };
        // A statement that fails on a connection that served before (a
        // server restarted meanwhile) is tried once more on a new one at
        // once, before the server is said to be down.
        bool retried = false;
        auto failed = [&](const std::string& why) {
            if (!retried) {
                retried = true;
                server.reset();
                return;
            }
            lost(why);
        };
        if (!server) lost(firstWhy);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop) return;
            }
            std::string why;
            if (!server) {
                server = OpenPgStore(m_url, kSenderMs, m_stopFlag.get(), why);
                if (!server) {
                    lost(why);
                    continue;
                }
            }
            if (!AnswerQuestions(*server, why)) {
                failed(why);
                continue;
            }
            std::vector<DownloadRecord> batch;
            bool read = false;
            {
                std::lock_guard<std::mutex> lock(m_spoolMutex);
                read = m_spool->Oldest(kBatch, batch, why);
            }
            if (!read) {
                lost("cannot read the spool: " + why);
                continue;
            }
            if (batch.empty()) {
                Up(m_waiting.load());
                Idle();
                continue;
            }
            std::size_t added = 0;
            if (!server->Add(batch, added, why)) {
                failed(why);
                continue;
            }
            retried = false;
            // It answered again when these waited.
            Up(m_waiting.load());
            {
                std::lock_guard<std::mutex> lock(m_spoolMutex);
                std::size_t count = 0;
                // Not removed: sent again, and the server keeps each once.
                if (m_spool->Remove(batch, why) && m_spool->Count(count, why)) m_waiting = count;
            }
            backoffMs = kFirstBackoffMs;
            {
                // Flush looks at the count under this lock: it hears of it.
                std::lock_guard<std::mutex> lock(m_mutex);
            }
            m_wake.notify_all();
        }
    }

    bool AnswerQuestions(SqlRecordStore& server, std::string& why) {
        std::vector<std::string> questions;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            questions.swap(m_questions);
        }
        for (std::size_t i = 0; i < questions.size(); ++i) {
            Answer answer;
            answer.serial = questions[i];
            if (!server.LastCompleted(questions[i], answer.completed, why)) {
                // The rest are asked again once the server answers.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_questions.insert(m_questions.begin(), questions.begin() + i, questions.end());
                return false;
            }
            answer.checked = true;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.push_back(std::move(answer));
        }
        return true;
    }

    void AnswerUnchecked(const std::string& why) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& serial : m_questions) {
            Answer answer;
            answer.serial = serial;
            answer.why = "the database '" + m_url.shown + "' did not answer: " + why;
            m_answers.push_back(std::move(answer));
        }
        m_questions.clear();
    }

    // Said once a statement went through, not at the connection alone: a
    // server that takes connections and refuses the records is not up.
    void Up(std::size_t waiting) {
        m_up = true;
        if (!m_saidDown) return;
        m_saidDown = false;
        if (m_news) m_news(true, waiting, std::string());
    }
    void Down(const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastWhy = why;
        }
        m_up = false;
        if (m_saidDown) return;
        m_saidDown = true;
        if (m_news) m_news(false, m_waiting.load(), why);
    }

    // Waits out the backoff, or until a flush, a question or the end.
    void Pause(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stop || m_retryNow; });
        m_retryNow = false;
    }
    // Waits for a record, a question or the end.
    void Idle() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [&] { return m_stop || m_work || m_retryNow || !m_questions.empty(); });
        m_work = false;
        m_retryNow = false;
    }

    const DbUrl m_url;
    std::unique_ptr<SqlRecordStore> m_spool;
    std::mutex m_spoolMutex;  // the spool's connection, Keep's and the sender's
    ServerNews m_news;
    std::atomic<std::size_t> m_waiting;
    std::atomic<bool> m_up{true};                   // at the last try
    bool m_saidDown = false;                        // the sender's: the news said it is down
    std::shared_ptr<std::atomic<bool>> m_stopFlag;  // ends the sender's waits on the server

    std::mutex m_mutex;  // what follows
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_work = false;
    bool m_retryNow = false;
    std::vector<std::string> m_questions;
    std::vector<Answer> m_answers;
    std::string m_lastWhy;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<RecordDatabase> OpenRecordDatabase(const DbUrl& url, std::string& why) {
    if (url.kind == DbUrl::Kind::Sqlite) return OpenSqliteStore(url.path, url.shown, true, why);
    return OpenPgStore(url, kQueryMs, nullptr, why);
}

std::unique_ptr<Recorder> OpenRecorder(const DbUrl& url, const std::string& spoolPath,
                                       Recorder::ServerNews news, std::string& why) {
    if (url.kind == DbUrl::Kind::Sqlite) {
        std::unique_ptr<SqlRecordStore> store = OpenSqliteStore(url.path, url.shown, true, why);
        if (!store) return nullptr;
        return std::make_unique<SqliteRecorder>(std::move(store));
    }
    std::string path = spoolPath;
    if (path.empty() && !DefaultSpoolPath(path, why)) return nullptr;
    std::unique_ptr<SqlRecordStore> spool = OpenSqliteStore(path, "sqlite:" + path, false, why);
    if (!spool) {
        why = "cannot open the spool: " + why;
        return nullptr;
    }
    std::size_t waiting = 0;
    if (!spool->Count(waiting, why)) {
        why = "cannot read the spool '" + path + "': " + why;
        return nullptr;
    }
    // One try now, so that a schema this program does not know is said at
    // the start; a server that does not answer is the sender's to retry.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::string serverWhy;
    std::unique_ptr<SqlRecordStore> server = OpenPgStore(url, kSenderMs, stop.get(), serverWhy);
    if (!server && serverWhy.find("the database's schema is version") == 0) {
        why = serverWhy;
        return nullptr;
    }
    return std::make_unique<SpoolingRecorder>(url, std::move(spool), waiting, std::move(server),
                                              serverWhy, std::move(stop), std::move(news));
}

}  // namespace cli
