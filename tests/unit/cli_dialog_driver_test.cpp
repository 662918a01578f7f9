// The driver of one in-memory dialog, in the command line's own terms: the
// start-up with or without the probe, a download of given bytes on a named
// port with its progress and outcome, and the ways it ends early.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "app/messages.h"
#include "cli/base/exit_status.h"
#include "cli/drive/dialog_driver.h"
#include "cmdset/flash_image.h"
#include "link/enum_interfaces.h"
#include "tests/fakes/fake_comm.h"
#include "tests/fakes/fake_timer_host.h"
#include "tests/fakes/memory_files.h"
#include "tests/unit/support/records.h"
#include "tests/unit/support/wire.h"

namespace {

const CString kPort = "/dev/ttyUSB7";

class CliDialogDriver : public ::testing::Test {
protected:
    CliDialogDriver() {
        comm.devices = {kPort};
        onDisk = support::KeptLines(3);
        files.Write("A.C1F", support::FileWith(onDisk));
    }

    // What the press is handed: other lines than the file holds now.
    std::vector<std::uint8_t> Checked(const std::vector<std::string>& lines) {
        const std::string text = support::FileWith(lines);
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }

    // Delivers every tick until the download is over.
    void RunToEnd(cli::DialogDriver& driver) {
        while (driver.Busy()) {
            timers.SleepUntil(driver.NextDueNs());
            driver.FireDue();
        }
    }

    fake::MemoryFiles files;
    fake::VirtualClock clock;
    fake::FakeComm comm{&clock};
    fake::VirtualTimerHost timers{&clock};
    std::vector<std::string> onDisk;
};

TEST_F(CliDialogDriver, TheProbeOfTheFixedPathIsAnsweredWithoutADeviceOnlyWhenAsked) {
    cli::DialogDriver unprobed(comm, files, timers);
    EXPECT_TRUE(unprobed.StartUp(false));
    EXPECT_TRUE(comm.events.empty());
    ASSERT_EQ(unprobed.CommandSetCount(), 1);
    EXPECT_EQ(unprobed.CommandSet(0).diskName, "A.C1F");
    unprobed.Exit();

    cli::DialogDriver probed(comm, files, timers);
    std::vector<unsigned> shown;
    probed.onMessage = [&](const std::string&, unsigned id) { shown.push_back(id); };
    EXPECT_FALSE(probed.StartUp(true));
    EXPECT_EQ(probed.StatusShown(), cli::kExitNoDevice);
    EXPECT_EQ(shown, std::vector<unsigned>{MSG_NO_INTERFACE});
    ASSERT_FALSE(comm.events.empty());
    EXPECT_EQ(comm.events.front().name, kPoleDisplayInterfacePath);
}

TEST_F(CliDialogDriver, ADownloadSendsTheBytesGivenAndReportsItsProgressAndOutcome) {
    const std::vector<std::string> checked = support::KeptLines(10);
    cli::DialogDriver driver(comm, files, timers);
    ASSERT_TRUE(driver.StartUp(false));
    std::vector<cli::DialogProgress> progress;
    driver.onProgress = [&](const cli::DialogProgress& p) { progress.push_back(p); };

    ASSERT_TRUE(driver.StartDownload(kPort, "A.C1F", Checked(checked)));
    EXPECT_TRUE(driver.Busy());
    RunToEnd(driver);

    // The bytes handed over went out, not the file's.
    EXPECT_EQ(comm.Written(), support::DownloadBytes(checked));
    // The erase wait is shown counting down, then the lines going out, and
    // the status goes at the end.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const cli::DialogProgress& p) {
        return p.statusShown && p.downloading && p.eraseTicksLeft > 0 && p.linesSent == 0;
    }));
    EXPECT_FALSE(progress.back().statusShown);
    int sent = 0;
    for (const cli::DialogProgress& p : progress) {
        EXPECT_GE(p.linesSent, sent);
        sent = p.linesSent;
    }
    EXPECT_EQ(sent, 10);

    const cli::DownloadOutcome o = driver.TakeOutcome();
    EXPECT_EQ(o.status, cli::kExitCompleted);
    EXPECT_EQ(o.messageId, MSG_COMPLETED);
    EXPECT_EQ(o.message, MessageText(MSG_COMPLETED));
    EXPECT_EQ(o.port, kPort);
    EXPECT_EQ(o.linesSent, 10);
    EXPECT_EQ(o.lineCount, 10);
    EXPECT_EQ(o.bytesWritten, support::DownloadBytes(checked).size());
    std::vector<CString> lines(checked.begin(), checked.end());
    EXPECT_EQ(o.imageCrc32, FlashImageOf(std::span<const CString>(lines)).crc32);
    EXPECT_FALSE(o.openFailure);
    // The count is taken: a second look finds no more bytes.
    EXPECT_EQ(driver.TakeOutcome().bytesWritten, 0u);
    driver.Exit();
}

TEST_F(CliDialogDriver, AnEndBeforeCompletionSaysWhereAndWhy) {
    struct Case {
        const char* what;
        CString port;
        int failWriteAt;  // 1: the entry command, 2: the unlock text, then two a data line
        int status;
        unsigned message;
        int linesSent;
    };
    const Case cases[] = {
        {"port missing", "/dev/none", 0, cli::kExitPortFailed, MSG_OPEN_FAILED, 0},
        {"entry command", kPort, 1, cli::kExitWriteFailed, MSG_WRITE_FAILED, 0},
        {"line 3", kPort, 7, cli::kExitWriteFailed, MSG_WRITE_FAILED, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        comm = fake::FakeComm(&clock);
        comm.devices = {kPort};
        comm.failWriteAt = c.failWriteAt;
        cli::DialogDriver driver(comm, files, timers);
        ASSERT_TRUE(driver.StartUp(false));
        ASSERT_TRUE(driver.StartDownload(c.port, "A.C1F", Checked(support::KeptLines(6))));
        RunToEnd(driver);
        const cli::DownloadOutcome o = driver.TakeOutcome();
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.messageId, c.message);
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.linesSent, c.linesSent);
        EXPECT_FALSE(o.imageCrc32);
        // The port's own reason comes with a port that did not open, only then.
        EXPECT_EQ(o.openFailure.has_value(), c.status == cli::kExitPortFailed);
        if (o.openFailure) {
            EXPECT_EQ(o.openFailure->text, comm.openFailure.text);
        }
        driver.Exit();
    }
}

TEST_F(CliDialogDriver, AStopEndsTheDownloadAndASetGoneFromTheTablePressesNothing) {
    cli::DialogDriver driver(comm, files, timers);
    ASSERT_TRUE(driver.StartUp(false));
    EXPECT_FALSE(driver.StartDownload(kPort, "B.C1F", Checked(onDisk)));
    EXPECT_TRUE(comm.events.empty());
    EXPECT_FALSE(driver.Busy());
    EXPECT_FALSE(driver.TakeOutcome().status);

    ASSERT_TRUE(driver.StartDownload(kPort, "A.C1F", Checked(onDisk)));
    timers.SleepUntil(driver.NextDueNs());
    driver.FireDue();
    driver.Stop();
    EXPECT_FALSE(driver.Busy());
    EXPECT_EQ(driver.TakeOutcome().status, cli::kExitStopped);
    driver.Exit();
}

}  // namespace
