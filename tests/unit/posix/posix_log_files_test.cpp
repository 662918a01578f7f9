// The log's file on POSIX: what is no regular file is refused without
// waiting on it, a record the disk cuts short leaves no part of it behind,
// and a record waits for the lock of another writer on the same log.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "platform/posix/posix_log_files.h"
#include "tests/unit/posix/posix_test_support.h"

namespace {

using posix_test::Pty;
using posix_test::ScratchFolder;

TEST(PosixLogFiles, WhatIsNoRegularFileIsRefusedAndLeftAsItWas) {
    ScratchFolder folder;
    Pty pty;
    ASSERT_TRUE(pty.Ready());
    const std::string fifo = folder.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // With a reader the open would not wait, and a record would arrive.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(symlink(fifo.c_str(), folder.Path("link").c_str()), 0);
    folder.MakeFolder("folder");
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, folder.Path("socket").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::pair<std::string, const char*> cases[] = {
        {fifo, "is a FIFO (named pipe), not a regular file"},
        {folder.Path("link"), "is a FIFO (named pipe), not a regular file"},
        {"/dev/null", "is a character device, not a regular file"},
        {pty.slave, "is a character device, not a regular file"},
        {folder.Path("socket"), "is a socket, not a regular file"},
        {folder.Path("folder"), "is a directory, not a regular file"},
    };
    posix::PosixLogFiles files;
    for (const auto& [path, reason] : cases) {
        CString whole;
        std::string why;
        EXPECT_FALSE(files.Prepare(path, whole, why)) << path;
        EXPECT_EQ(why, reason) << path;
        EXPECT_FALSE(files.Append(path, "{}\n", why)) << path;
        EXPECT_EQ(why, reason) << path;
    }
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0) << "the FIFO took a record";
    pty.Drain();
    EXPECT_EQ(pty.received, "");
    close(reader);
    close(sock);
}

// The size limit (ulimit -f) stands in for a full disk: a write that
// crosses it is cut short, and one at it fails at once. Either way the log
// is left as it was, with the system's reason; with room again, the next
// record is whole.
TEST(PosixLogFiles, ARecordTheDiskCutsShortLeavesNoPartOfIt) {
    ScratchFolder folder;
    const std::string path = folder.Path("log.jsonl");
    const std::string before = "{\"unit\":1}\n";
    const std::string record =
        "{\"unit\":2,\"file\":\"USA_V1.C1F\",\"image_crc32\":\"1A2B3C4D\"}\n";
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    posix::PosixLogFiles files;
    for (const rlim_t room : {rlim_t{0}, rlim_t{10}}) {
        SCOPED_TRACE(room);
        folder.Write("log.jsonl", before);
        rlimit limit = saved;
        limit.rlim_cur = before.size() + room;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        std::string why;
        const bool kept = files.Append(path, record, why);
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(kept);
        EXPECT_EQ(why, std::strerror(EFBIG));
        EXPECT_EQ(folder.Read("log.jsonl"), before);
        EXPECT_TRUE(files.Append(path, record, why)) << why;
        EXPECT_EQ(folder.Read("log.jsonl"), before + record);
    }
    sigaction(SIGXFSZ, &previous, nullptr);
}

// Whether the kernel's table of locks shows a process waiting for a lock
// of the file with inode `inode` ("1: -> FLOCK  ADVISORY  WRITE 42 08:01:1234 0 EOF").
bool SomeoneWaitsFor(ino_t inode) {
    std::ifstream locks("/proc/locks");
    // Built piece by piece: gcc 12 at -O3 sees a false overlap in "..." + temporary.
    std::string file = ":";
    file += std::to_string(inode);
    file += ' ';
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(file) != std::string::npos)
            return true;
    return false;
}

// Another writer holds the log while it writes its record: ours waits for
// it, then begins where the other's ended.
TEST(PosixLogFiles, ARecordWaitsForTheLockOfAnotherWriter) {
    if (access("/proc/locks", R_OK) != 0) GTEST_SKIP() << "no /proc/locks to see a wait in";
    ScratchFolder folder;
    const std::string path = folder.Path("log.jsonl");
    folder.Write("log.jsonl", "");
    const int other = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    struct stat st {};
    ASSERT_EQ(fstat(other, &st), 0);

    posix::PosixLogFiles files;
    bool kept = false;
    std::string why;
    std::thread ours([&] { kept = files.Append(path, "{\"ours\":1}\n", why); });
    const bool waited = posix_test::WaitFor([&] { return SomeoneWaitsFor(st.st_ino); }, 10);
    const std::string theirs = "{\"theirs\":1}\n";
    EXPECT_EQ(write(other, theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
    flock(other, LOCK_UN);
    ours.join();
    close(other);
    EXPECT_TRUE(waited) << "the record did not wait for the lock";
    EXPECT_TRUE(kept) << why;
    EXPECT_EQ(folder.Read("log.jsonl"), theirs + "{\"ours\":1}\n");
}

}  // namespace
