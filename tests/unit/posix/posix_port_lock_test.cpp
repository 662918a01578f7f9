// The POSIX port lock: a UUCP lock file per port in a lock directory of the
// test's own, holding the process id; stale ones taken over, live ones
// reported with their holder.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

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
        lockFile = "locks/" + posix::LockFileName(pty.slave);
    }
    // Whatever happened, no temporary file stays behind.
    void TearDown() override {
        for (const auto& entry : std::filesystem::directory_iterator(lockDir))
            EXPECT_NE(entry.path().filename().string().rfind("LTMP.", 0), 0u) << entry.path();
    }

    ScratchFolder folder;
    Pty pty;
    std::string lockDir;
    std::string lockFile;
};

TEST_F(PortLockTest, TheLockFileIsNamedAfterTheDevice) {
    // The device's own name, links followed: every name of one port shares its lock.
    const std::string device = pty.slave.substr(pty.slave.rfind('/') + 1);
    EXPECT_EQ(posix::LockFileName(pty.slave), "LCK.." + device);
    ASSERT_EQ(symlink(pty.slave.c_str(), folder.Path("vkpdx").c_str()), 0);
    EXPECT_EQ(posix::LockFileName(folder.Path("vkpdx")), "LCK.." + device);
    // A name that leads nowhere keeps its own file name.
    EXPECT_EQ(posix::LockFileName("/dev/no-such-port"), "LCK..no-such-port");
    EXPECT_EQ(posix::LockFileName("/"), "");
}

TEST_F(PortLockTest, HoldsThePidAsTextAndIsRemovedOnRelease) {
    posix::PosixCommApi api(lockDir);
    ASSERT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
    EXPECT_EQ(api.LastOpenFailure().kind, fw::OpenFailure::Kind::None);
    EXPECT_EQ(folder.Read(lockFile), LockText(getpid()));
    struct stat st {};
    ASSERT_EQ(stat(folder.Path(lockFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "others read the holder's pid";

    // The port opens and closes as ever under the lock.
    const fw::PortHandle port = api.OpenExclusive(pty.slave);
    ASSERT_NE(port, fw::kInvalidPort);
    EXPECT_TRUE(api.CloseHandle(port));
    EXPECT_TRUE(folder.Exists(lockFile));

    api.UnlockPort(pty.slave);
    EXPECT_FALSE(folder.Exists(lockFile));
    // Unlocking again, or a name never locked, does nothing.
    api.UnlockPort(pty.slave);
    api.UnlockPort("/dev/ttyS0");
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
    for (const std::string& text :
         {LockText(holder.pid), std::to_string(holder.pid) + "\n",
          std::string(reinterpret_cast<const char*>(&binary), sizeof binary)}) {
        folder.Write(lockFile, text);
        posix::PosixCommApi api(lockDir);
        EXPECT_EQ(api.LockPort(pty.slave), fw::PortLock::InUse);
        EXPECT_EQ(api.LastOpenFailure().holder, static_cast<std::uint32_t>(holder.pid));
        EXPECT_EQ(folder.Read(lockFile), text);
    }
}

TEST_F(PortLockTest, AStaleLockOfAnEndedProcessIsTakenOver) {
    const pid_t ended = EndedProcess();
    folder.Write(lockFile, LockText(ended));
    posix::PosixCommApi api(lockDir);
    ASSERT_EQ(api.LockPort(pty.slave), fw::PortLock::Held);
    EXPECT_EQ(folder.Read(lockFile), LockText(getpid()));
    api.UnlockPort(pty.slave);
    EXPECT_FALSE(folder.Exists(lockFile));
}

TEST_F(PortLockTest, ALockFileOfThisProcessIsItsOwn) {
    // Left by an earlier life of this process id, or by another lock of it.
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
                      failure.text == "cannot create " + readOnly + "/LCK.." +
                                          pty.slave.substr(pty.slave.rfind('/') + 1) +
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

TEST(PortLockDirectoryTest, TheEnvironmentNamesTheDirectoryElseTheSystemOne) {
    const char* before = std::getenv("FLASHLYN_LOCK_DIR");
    const std::string saved = before ? before : "";
    setenv("FLASHLYN_LOCK_DIR", "/tmp/flashlyn-locks", 1);
    EXPECT_EQ(posix::DefaultLockDirectory(), "/tmp/flashlyn-locks");
    EXPECT_EQ(posix::PosixCommApi().LockDirectory(), "/tmp/flashlyn-locks");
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
