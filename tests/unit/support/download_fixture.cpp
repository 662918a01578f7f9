/*
 * Drives a started main window against the recording port and builds the window-log entries that a
 * download is expected to leave. Start has to come first: it makes the scratch folder, writes the
 * command-set file, runs OnInitDialog and clears the records. The log builders follow one another
 * in time, from the press through the erase wait and the send ticks to the end, so a test can join
 * them with Append. The write helpers read the port's events back without changing them.
 */
#include "tests/unit/support/download_fixture.h"

#include <chrono>
#include <fstream>

#include "link/comm_proc.h"
#include "link/enum_interfaces.h"

namespace download_test {

namespace fs = std::filesystem;

// The line feed counts towards the length: 5 gives ABCD and a line feed. A length of 1 or less
// gives just the line feed.
std::string LineOfLength(int length) {
    std::string line;
    for (int i = 0; i + 1 < length; ++i) line += static_cast<char>('A' + i % 26);
    return line + "\n";
}

std::vector<std::vector<std::uint8_t>> Pieces(const std::string& line) {
    std::vector<std::vector<std::uint8_t>> pieces;
    // substr stops at the end of the line, so the last piece may be shorter: a 44-byte record
    // gives 30 and 14. An empty line gives no piece.
    for (std::size_t at = 0; at < line.size(); at += 30) {
        const std::string piece = line.substr(at, 30);
        pieces.emplace_back(piece.begin(), piece.end());
    }
    return pieces;
}

std::vector<std::string> StartLog() {
    return {"Sleep 10",
            "status: text Erasing flash ROM ...",
            "status: show",
            "progress: show",
            "progress: SETPOS 0",
            "progress: SETRANGE 0 100",
            "progress: SETSTEP 1",
            "progress: STEPIT",
            "download: text Stop",
            "SetTimer 1 10",
            "commandSet: SETCURSEL 0"};
}

std::vector<std::string> EraseLog(int lineCount) {
    // StartLog already holds one step, so 99 more bring the bar from 1 to its upper end of 100.
    std::vector<std::string> log(99, "progress: STEPIT");
    Append(log, {"KillTimer 1",
                 std::string("status: text Downloading firmware <") + kFileName + "> ......",
                 "progress: SETPOS 0", "progress: SETRANGE 0 " + std::to_string(lineCount),
                 "progress: SETSTEP 1", "progress: STEPIT", "SetTimer 2 50"});
    return log;
}

std::vector<std::string> SendLog(int lineCount) {
    std::vector<std::string> log;
    for (int p = 1; p <= lineCount; ++p)
        Append(log, {p % 8 == 0 ? "SetTimer 2 120" : "SetTimer 2 30", "progress: STEPIT"});
    return log;
}

std::vector<std::string> EndLog(const std::string& message) {
    return {"KillTimer 2", "download: text Start downloading", "status: hide", "progress: hide",
            "MessageBox " + message};
}

std::vector<std::string> StopLog() {
    return {"download: text Start downloading",
            "status: hide",
            "progress: hide",
            "KillTimer 1",
            "KillTimer 2",
            "MessageBox " + MessageText(MSG_STOPPED),
            "commandSet: SETCURSEL 0"};
}

DownloadFixture::~DownloadFixture() {
    delete dlg.m_pCommProc;
    std::error_code ec;
    // The working directory is restored first, since some systems refuse to remove the current
    // one. The error_code forms keep the destructor from throwing, and the paths are empty when
    // Start never ran.
    if (!m_oldDir.empty()) fs::current_path(m_oldDir, ec);
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
}

void DownloadFixture::Start(const std::string& fileContent) {
    // A directory of its own, also when test processes run side by side.
    const auto seed = static_cast<unsigned long long>(
        std::chrono::system_clock::now().time_since_epoch().count());
    for (unsigned long long n = seed;; ++n) {
        const fs::path dir = fs::temp_directory_path() / ("flashlyn-download-" + std::to_string(n));
        if (fs::create_directory(dir)) {
            m_dir = dir;
            break;
        }
    }
    m_oldDir = fs::current_path();
    fs::current_path(m_dir);
    WriteFile(fileContent);

    comm.devices.insert(kPoleDisplayInterfacePath);
    ASSERT_TRUE(dlg.OnInitDialog());
    ASSERT_NE(dlg.m_pCommProc, nullptr);
    ASSERT_EQ(dlg.m_strCommandSetFiles[0], kFileName);
    comm.events.clear();
    window.log.Clear();
    window.messages.clear();
    window.defaultCalls = 0;
}

void DownloadFixture::WriteFile(const std::string& content) {
    std::ofstream out(m_dir / kFileName, std::ios::binary | std::ios::trunc);
    out << content;
}

void DownloadFixture::RemoveFile() {
    fs::remove(m_dir / kFileName);
}

std::vector<TimedWrite> DownloadFixture::Writes() const {
    std::vector<TimedWrite> writes;
    for (const auto& e : comm.events)
        if (e.kind == fake::CommEvent::Write) writes.push_back({e.bytes, e.time});
    return writes;
}

std::vector<std::vector<std::uint8_t>> DownloadFixture::LineWrites() const {
    auto chunks = comm.WriteChunks();
    // min keeps the range valid when fewer than two writes were made; the result is then empty.
    chunks.erase(chunks.begin(), chunks.begin() + std::min<std::size_t>(2, chunks.size()));
    return chunks;
}

bool DownloadFixture::EveryWriteInOwnCycle() const {
    using K = fake::CommEvent;
    const K::Kind cycle[] = {K::Open, K::Timeouts, K::DtrUp, K::Write, K::DtrDown, K::Close};
    const std::size_t n = std::size(cycle);
    // Events must fill whole cycles of six: 12 are two writes, while 8 fail here. A record with no
    // events passes this check and the loop.
    if (comm.events.size() % n != 0) return false;
    for (std::size_t i = 0; i < comm.events.size(); ++i) {
        const auto& e = comm.events[i];
        if (e.kind != cycle[i % n]) return false;
        if (e.kind == K::Open && e.name != kPoleDisplayInterfacePath) return false;
    }
    return comm.openHandles == 0;
}

void DownloadFixture::ExpectEntryAndUnlock() const {
    const auto chunks = comm.WriteChunks();
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], kEntryBytes);
    EXPECT_TRUE(chunks[1] == support::kUnlockBytes)
        << "the second write is not the configured unlock text";
}

}  // namespace download_test
