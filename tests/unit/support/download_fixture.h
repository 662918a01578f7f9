#pragma once
// A main window started as the program starts it, in a scratch working
// directory that holds one command-set file, with the display answering on
// its fixed path. Helpers read the port's record back as writes with times.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/messages.h"
#include "tests/fakes/dialog_fixture.h"
#include "tests/unit/support/records.h"
#include "tests/unit/support/wire.h"

namespace download_test {

using support::DataRecord;
using support::FileWith;
using support::kEndRecord;
using support::kEntryBytes;
using support::KeptLines;

inline const char kFileName[] = "USA_V1.C1F";

// A line of `length` bytes ending in a line feed; its bytes differ so that
// order shows.
std::string LineOfLength(int length);

// The pieces TransferBuffer is expected to get for one line.
std::vector<std::vector<std::uint8_t>> Pieces(const std::string& line);

struct TimedWrite {
    std::vector<std::uint8_t> bytes;
    std::uint64_t time;  // virtual time when the write returned
};

// What the window log shows for one press that starts a download.
std::vector<std::string> StartLog();
// The erase wait, from its first tick to the arming of the send timer.
std::vector<std::string> EraseLog(int lineCount);
// The send ticks of `lineCount` lines that all went out.
std::vector<std::string> SendLog(int lineCount);
// The end of a download: timer(s) killed, Idle, then `message`.
std::vector<std::string> EndLog(const std::string& message);
std::vector<std::string> StopLog();

template <class T>
void Append(std::vector<T>& to, const std::vector<T>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

class DownloadFixture : public fake::DialogFixture {
protected:
    ~DownloadFixture() override;

    // Writes the command-set file and starts the window; clears the records
    // of start-up so that a test sees only what the download does.
    void Start(const std::string& fileContent);
    void WriteFile(const std::string& content);
    void RemoveFile();
    void Press() { window.Click(IDC_START_DOWNLOAD); }

    std::vector<TimedWrite> Writes() const;
    // Writes after the entry command and the unlock text.
    std::vector<std::vector<std::uint8_t>> LineWrites() const;
    // Whether every write went in its own cycle on the display's path: open,
    // time-outs, DTR up, write, DTR down, close.
    bool EveryWriteInOwnCycle() const;
    // The first two writes are the entry command and the unlock text; the
    // text is compared without being printed.
    void ExpectEntryAndUnlock() const;

    std::filesystem::path m_dir;
    std::filesystem::path m_oldDir;
};

}  // namespace download_test
