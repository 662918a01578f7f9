// The POSIX port lock: UUCP lock files per port (lockdev's name and the
// device numbers) in a lock directory of the test's own, holding the process
// id; stale ones taken over, live ones reported with their holder, one
// device locked once in the process.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/port_lock.h"
#include "platform/posix/posix_comm.h"
#include "tests/unit/posix/posix_test_support.h"

namespace {

using posix_test::Pty;
using posix_test::ScratchFolder;

std::string LockText(long pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// A process id that no process has: one of a child that has ended.
pid_t EndedProcess() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// A child that lives until the test ends it: its pipe end closes.
class LivingChild {
public:
    LivingChild() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char byte;
            while (read(fds[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(fds[0]);
        m_pipe = fds[1];
    }
    ~LivingChild() { End(); }
    void End() {
        if (m_pipe >= 0) close(m_pipe);
        m_pipe = -1;
        if (pid > 0) waitpid(pid, nullptr, 0);
        pid = -1;
    }
    pid_t pid = -1;

private:
    int m_pipe = -1;
};

class PortLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ready());
        lockDir = folder.MakeFolder("locks");
        for (const CString& name : posix::LockFileNames(pty.slave))
            lockFiles.push_back("locks/" + name);
        ASSERT_EQ(lockFiles.size(), 2u) << "a pseudo-terminal has a name and device numbers";
        lockFile = lockFiles.front();
    }
    // Whatever happened, no temporary file stays behind.
    void TearDown() override {
        for (const auto& entry : std::filesystem::directory_iterator(lockDir))
            EXPECT_NE(entry.path().filename().string().rfind("LTMP.", 0), 0u) << entry.path();
    }

    ScratchFolder folder;
    Pty pty;
    std::string lockDir;
    std::vector<std::string> lockFiles;  // by name, by device numbers
    std::string lockFile;                // by name: the one a refusal names
};

TEST(PortLockNameTest, LockdevNamesBelowDevAndTheDeviceNumbers) {
    using Names = std::vector<CString>;
    const struct {
        CString path;
        Names names;
    } cases[] = {
        {"/dev/null", {"LCK..null", "LCK.001.003"}},
        {"/dev/./null", {"LCK..null", "LCK.001.003"}},
        {"/dev/../dev/null", {"LCK..null", "LCK.001.003"}},
        // Not there (yet): lockdev's name alone, '/' below /dev/ as '_'.
        {"/dev/no-such-port", {"LCK..no-such-port"}},
        {"/dev/no/such/port/", {"LCK..no_such_port"}},
        {"/dev/./no-such-port", {"LCK..no-such-port"}},
        // No device: nothing to lock.
        {"/", {}},
        {"/dev/", {}},
        {"/no-such-folder/ttyUSB0", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(posix::LockFileNames(c.path), c.names) << c.path;
}

TEST_F(PortLockTest, DevicesOfOneLastPathPartHaveLockNamesOfTheirOwn) {
    // /dev/pts/N and /dev/foo/N once shared LCK..N.
    const std::string last = pty.slave.substr(pty.slave.rfind('/') + 1);
    const std::vector<CString> other = posix::LockFileNames("/dev/no-such-folder/" + last);
    ASSERT_EQ(other.size(), 1u);
    for (const std::string& file : lockFiles) EXPECT_NE("locks/" + other[0], file);
    EXPECT_EQ(lockFile, "locks/" + posix::LockFileNames("/dev/pts/" + last).front());
    EXPECT_NE(lockFile, "locks/LCK.." + last);
    // A file of that name outside /dev is no device; a link there to the
    // terminal is the terminal.
    folder.Write(last, "x");
    EXPECT_TRUE(posix::LockFileNames(folder.Path(last)).empty());
    ASSERT_EQ(symlink(pty.slave.c_str(), folder.Path("vkpdx").c_str()), 0);
    EXPECT_EQ(posix::LockFileNames(folder.Path("vkpdx")), posix::LockFileNames(pty.slave));
}

TEST(PortLockNameTest, ThePidOfALockFileInEveryFormatOfTheLockdevTools) {
    const std::int32_t binary = 12345;
    const std::string binaryText(reinterpret_cast<const char*>(&binary), sizeof binary);
    const struct {
        std::string text;
        long pid;
    } cases[] = {
        {"     12345\n", 12345},            // HDB UUCP, as this program writes it
        {"  12345 minicom root\n", 12345},  // lockdev: pid, program, user
        {"12345\tminicom\n", 12345},
        {"12345", 12345},
        {"123\n", 123},  // four bytes, but text
        {"1234", 1234},
        {binaryText, 12345},  // the old binary int: exactly four bytes
        {binaryText + "\n", 0},
        {"", 0},
        {"\n", 0},
        {"garbage\n", 0},
        {"12345garbage\n", 0},
        {"         0\n", 0},
        {"99999999999\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(posix::LockFilePid(c.text.data(), c.text.size()), c.pid) << c.text;
}

TEST_F(PortLockTest, HoldsThePidAsTextAndIsRemovedOnRelease) {
    posix::PosixCommApi api(lockDir);
    ASSERT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
    EXPECT_EQ(api.LastOpenFailure().kind, fw::OpenFailure::Kind::None);
    for (const std::string& file : lockFiles) {
        EXPECT_EQ(folder.Read(file), LockText(getpid())) << file;
        struct stat st {};
        ASSERT_EQ(stat(folder.Path(file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "others read the holder's pid";
    }

    // The port opens and closes as ever under the lock.
    const fw::PortHandle port = api.OpenExclusive(pty.slave);
    ASSERT_NE(port, fw::kInvalidPort);
    EXPECT_TRUE(api.CloseHandle(port));
    EXPECT_TRUE(folder.Exists(lockFile));

    api.UnlockPort(pty.slave);
    for (const std::string& file : lockFiles) EXPECT_FALSE(folder.Exists(file));
    // Unlocking again, or a name never locked, does nothing.
    api.UnlockPort(pty.slave);
    api.UnlockPort("/dev/ttyS0");
}

// A download's lock is on the device its name led to when it was taken: a
// link pointed at another display meanwhile moves nothing, and the release
// removes the first device's files.
TEST_F(PortLockTest, TheLockStaysOnTheDeviceALinkLedToWhenTaken) {
    posix::PosixCommApi api(lockDir);
    const std::string link = folder.Path("vkpdx");
    ASSERT_EQ(symlink(pty.slave.c_str(), link.c_str()), 0);
    ASSERT_EQ(api.LockPort(link), fw::PortLock::Held);
    Pty other;
    ASSERT_TRUE(other.Ready());
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(other.slave.c_str(), link.c_str()), 0);

    EXPECT_TRUE(api.PortLockTaken(pty.slave));
    EXPECT_FALSE(api.PortLockTaken(other.slave));
    for (const std::string& file : lockFiles) EXPECT_TRUE(folder.Exists(file)) << file;
    api.UnlockPort(link);
    for (const std::string& file : lockFiles) EXPECT_FALSE(folder.Exists(file)) << file;
    EXPECT_FALSE(api.PortLockTaken(pty.slave));
}

TEST_F(PortLockTest, AnotherProcessHoldingItIsNamed) {
    // A lock made by a real second process through the same code.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t other = fork();
    if (other == 0) {
        posix::PosixCommApi api(lockDir);
        const char result = api.LockPort(pty.slave) == fw::PortLock::Held ? 'y' : 'n';
        (void)!write(ready[1], &result, 1);
        char byte;
        (void)!read(done[0], &byte, 1);
        api.UnlockPort(pty.slave);
        _exit(0);
    }
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    ASSERT_EQ(result, 'y');

    posix::PosixCommApi api(lockDir);
    EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::InUse);
    const fw::OpenFailure failure = api.LastOpenFailure();
    EXPECT_EQ(failure.kind, fw::OpenFailure::Kind::InUse);
    EXPECT_EQ(failure.holder, static_cast<std::uint32_t>(other));
    EXPECT_EQ(failure.text, "lock file " + folder.Path(lockFile));
    EXPECT_EQ(folder.Read(lockFile), LockText(other)) << "the holder's lock is left alone";
    // A link to the same device finds the same lock.
    ASSERT_EQ(symlink(pty.slave.c_str(), folder.Path("vkpdx").c_str()), 0);
    EXPECT_EQ(api.LockPort(folder.Path("vkpdx")), fw::PortLock::InUse);

    // Released by its holder: free for the next.
    ASSERT_EQ(write(done[1], "x", 1), 1);
    waitpid(other, nullptr, 0);
    EXPECT_FALSE(folder.Exists(lockFile));
    EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
    EXPECT_EQ(folder.Read(lockFile), LockText(getpid()));
    api.UnlockPort(pty.slave);
    for (const int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(PortLockTest, ALiveHolderOfAnyProgramIsHonoured) {
    // As minicom or another UUCP-lock program writes it, in either format.
    LivingChild holder;
    ASSERT_GT(holder.pid, 0);
    const int binary = holder.pid;
    const std::string pid = std::to_string(holder.pid);
    for (const std::string& file : lockFiles)
        for (const std::string& text :
             {LockText(holder.pid), pid + "\n", "  " + pid + " minicom root\n",
              std::string(reinterpret_cast<const char*>(&binary), sizeof binary)}) {
            SCOPED_TRACE(file + ": " + text);
            folder.Write(file, text);
            posix::PosixCommApi api(lockDir);
            EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::InUse);
            EXPECT_EQ(api.LastOpenFailure().holder, static_cast<std::uint32_t>(holder.pid));
            EXPECT_EQ(api.LastOpenFailure().text, "lock file " + folder.Path(file));
            EXPECT_EQ(folder.Read(file), text);
            std::filesystem::remove(folder.Path(file));
            for (const std::string& each : lockFiles)
                EXPECT_FALSE(folder.Exists(each)) << "a lock half taken stayed";
        }
}

TEST_F(PortLockTest, AStaleLockOfAnEndedProcessIsTakenOver) {
    // Whatever follows the pid.
    const pid_t ended = EndedProcess();
    const std::string pid = std::to_string(ended);
    for (const std::string& text : {LockText(ended), "  " + pid + " minicom root\n"}) {
        SCOPED_TRACE(text);
        for (const std::string& file : lockFiles) folder.Write(file, text);
        posix::PosixCommApi api(lockDir);
        ASSERT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
        for (const std::string& file : lockFiles) EXPECT_EQ(folder.Read(file), LockText(getpid()));
        api.UnlockPort(pty.slave);
        for (const std::string& file : lockFiles) EXPECT_FALSE(folder.Exists(file));
    }
}

TEST_F(PortLockTest, ALockFileOfThisProcessIdThatItDoesNotHoldIsTakenOver) {
    // Left by an earlier process of the same id.
    folder.Write(lockFile, LockText(getpid()));
    posix::PosixCommApi api(lockDir);
    EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
    api.UnlockPort(pty.slave);
    EXPECT_FALSE(folder.Exists(lockFile));
}

TEST_F(PortLockTest, ALockFileThatNamesNoProcessKeepsThePortBusy) {
    // Perhaps another program is writing it this moment: the careful
    // reading is that the port is taken.
    for (const std::string& text : {std::string(), std::string("garbage\n"), LockText(0)}) {
        folder.Write(lockFile, text);
        posix::PosixCommApi api(lockDir);
        EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::InUse) << text;
        EXPECT_EQ(api.LastOpenFailure().holder, 0u);
        // Which file, and what to do if it is a leftover.
        EXPECT_EQ(api.LastOpenFailure().text,
                  "lock file " + folder.Path(lockFile) +
                      " holds no process id: it may be stale; remove it by hand if no program "
                      "uses the port");
        EXPECT_EQ(folder.Read(lockFile), text);
    }
}

TEST_F(PortLockTest, AReleaseLeavesALockThatIsNoLongerItsOwn) {
    posix::PosixCommApi api(lockDir);
    ASSERT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
    LivingChild other;
    folder.Write(lockFile, LockText(other.pid));
    api.UnlockPort(pty.slave);
    EXPECT_EQ(folder.Read(lockFile), LockText(other.pid));
}

TEST_F(PortLockTest, NoLockDirectoryMeansNoLockButThePortStaysUsable) {
    folder.Write("file", "x");
    for (const std::string& dir : {folder.Path("missing"), folder.Path("file")}) {
        SCOPED_TRACE(dir);
        posix::PosixCommApi api(dir);
        EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::NotHeld);
        const fw::OpenFailure failure = api.LastOpenFailure();
        EXPECT_EQ(failure.kind, fw::OpenFailure::Kind::NoLock);
        EXPECT_EQ(failure.text.rfind("cannot create " + dir + "/LCK..", 0), 0u) << failure.text;
        EXPECT_NE(failure.code, 0u);

        const fw::PortHandle port = api.OpenExclusive(pty.slave);
        EXPECT_NE(port, fw::kInvalidPort);
        EXPECT_EQ(api.LastOpenFailure().kind, fw::OpenFailure::Kind::None);
        api.CloseHandle(port);
        api.UnlockPort(pty.slave);  // nothing held: nothing happens
    }
}

TEST_F(PortLockTest, AnUnwritableLockDirectoryMeansNoLock) {
    const std::string readOnly = folder.MakeFolder("read-only", 0555);
    const pid_t child = fork();
    if (child == 0) {
        // Root writes anywhere: the check runs as nobody.
        if (!posix_test::DropRoot()) _exit(2);
        posix::PosixCommApi api(readOnly);
        const bool notHeld = api.LockPort(pty.slave) == fw::PortLock::NotHeld;
        const fw::OpenFailure failure = api.LastOpenFailure();
        _exit(notHeld && failure.code == EACCES &&
                      failure.text == "cannot create " + readOnly + "/" +
                                          posix::LockFileNames(pty.slave).front() +
                                          ": Permission denied"
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PortLockTest, TheClosingApiGivesUpItsLocks) {
    {
        posix::PosixCommApi api(lockDir);
        ASSERT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
        EXPECT_TRUE(folder.Exists(lockFile));
    }
    EXPECT_FALSE(folder.Exists(lockFile));
}

TEST_F(PortLockTest, OneDeviceIsLockedOnceInTheProcessUnderAnyName) {
    ASSERT_EQ(symlink(pty.slave.c_str(), folder.Path("vkpdx").c_str()), 0);
    const std::string dotted = "/dev/./" + pty.slave.substr(5);
    posix::PosixCommApi api(lockDir), other(lockDir);
    ASSERT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
    for (const std::string& name : {folder.Path("vkpdx"), dotted}) {
        SCOPED_TRACE(name);
        for (posix::PosixCommApi* each : {&api, &other}) {
            EXPECT_EQ(each->LockPort(name), fw::PortLock::InUse);
            EXPECT_EQ(each->LastOpenFailure().holder, static_cast<std::uint32_t>(getpid()));
            EXPECT_EQ(each->LastOpenFailure().text, "lock file " + folder.Path(lockFile));
        }
    }
    EXPECT_EQ(other.LockPort(pty.slave), fw::PortLock::InUse);
    EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::Held) << "the name it holds is its own";
    // Refused names hold nothing to give up.
    api.UnlockPort(dotted);
    other.UnlockPort(pty.slave);
    for (const std::string& file : lockFiles) EXPECT_EQ(folder.Read(file), LockText(getpid()));

    api.UnlockPort(pty.slave);
    for (const std::string& file : lockFiles) EXPECT_FALSE(folder.Exists(file));
    EXPECT_EQ(other.LockPort(folder.Path("vkpdx")), fw::PortLock::Held);
    EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::InUse);
}

TEST_F(PortLockTest, TakenAsksTheLockFilesAndChangesNothing) {
    LivingChild child;
    ASSERT_GT(child.pid, 0);
    const pid_t ended = EndedProcess();
    posix::PosixCommApi api(lockDir);
    EXPECT_FALSE(api.PortLockTaken(pty.slave)) << "no lock file";
    const struct {
        long pid;
        bool taken;
    } cases[] = {
        {child.pid, true}, {1, true},          // init: alive, though not ours to signal
        {ended, false},    {getpid(), false},  // not held by this process: an earlier one's
        {0, false},
    };
    for (const std::string& file : lockFiles)
        for (const auto& c : cases) {
            SCOPED_TRACE(file + " of " + std::to_string(c.pid));
            const std::string text = "  " + std::to_string(c.pid) + " minicom root\n";
            folder.Write(file, text);
            EXPECT_EQ(api.PortLockTaken(pty.slave), c.taken);
            ASSERT_EQ(symlink(pty.slave.c_str(), folder.Path("vkpdx").c_str()), 0);
            EXPECT_EQ(api.PortLockTaken(folder.Path("vkpdx")), c.taken);
            std::filesystem::remove(folder.Path("vkpdx"));
            EXPECT_EQ(folder.Read(file), text);
            std::filesystem::remove(folder.Path(file));
            EXPECT_TRUE(std::filesystem::is_empty(lockDir));
        }
    // This process's own download, under any name, by any of its objects.
    posix::PosixCommApi holder(lockDir);
    ASSERT_EQ(holder.LockPort(pty.slave), fw::PortLock::Held);
    EXPECT_TRUE(api.PortLockTaken("/dev/./" + pty.slave.substr(5)));
    holder.UnlockPort(pty.slave);
    EXPECT_FALSE(api.PortLockTaken(pty.slave));
}

TEST(PortLockDirectoryTest, TheEnvironmentNamesTheDirectoryElseTheSystemOne) {
    const char* before = std::getenv("FLASHLYN_LOCK_DIR");
    const std::string saved = before ? before : "";
    setenv("FLASHLYN_LOCK_DIR", "/tmp/flashlyn-locks", 1);
    EXPECT_EQ(posix::DefaultLockDirectory(), "/tmp/flashlyn-locks");
    EXPECT_EQ(posix::PosixCommApi().LockDirectory(), "/tmp/flashlyn-locks");
    // A relative one is taken from the current directory when it is read:
    // the program reads it before it moves to --dir.
    setenv("FLASHLYN_LOCK_DIR", "locks", 1);
    EXPECT_EQ(posix::DefaultLockDirectory(), (std::filesystem::current_path() / "locks").string());
    setenv("FLASHLYN_LOCK_DIR", "", 1);
    struct stat st {};
    const bool varLock = stat("/var/lock", &st) == 0 && S_ISDIR(st.st_mode);
    EXPECT_EQ(posix::DefaultLockDirectory(), varLock ? "/var/lock" : "/run/lock");
    if (before)
        setenv("FLASHLYN_LOCK_DIR", saved.c_str(), 1);
    else
        unsetenv("FLASHLYN_LOCK_DIR");
}

}  // namespace
