// The display behind the virtual driver: its record stream shows every open,
// DTR change, write and close with the driver's own time stamps.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "sim/record_stream.h"
#include "sim/transports.h"

namespace vksim {
namespace {

constexpr int kFilePollMs = 5;  // a growing file has no readiness to wait for

}  // namespace

// Fills why only when the answer is false. A missing path passes because RunRecordStream makes a
// FIFO there, while any other stat failure, such as a folder that may not be searched, is refused.
bool CheckRecordSource(const std::string& path, std::string& why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // a FIFO is made there
        why = "cannot look at " + path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = path + " is a folder, not a record stream (give a FIFO, a file or a terminal)";
        return false;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        why = path + " is not a FIFO, a file or a terminal";
        return false;
    }
    // A FIFO is only asked: opening its reading end, even for a moment,
    // could meet a writer that is already there.
    if (S_ISFIFO(st.st_mode)) {
        if (access(path.c_str(), R_OK) == 0) return true;
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // A file or terminal is proved readable by opening it and closing it again. O_NONBLOCK keeps a
    // terminal from holding up the open while it waits for a carrier, and O_NOCTTY keeps it from
    // becoming the controlling terminal.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

RunEnd RunRecordStream(const SimOptions& options, Checker& checker) {
    RunEnd end;
    const std::string& path = options.record;
    if (!CheckRecordSource(path, end.why)) {
        end.setupFailed = true;
        return end;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (mkfifo(path.c_str(), 0666) != 0 || stat(path.c_str(), &st) != 0) {
            end.setupFailed = true;
            end.why = "cannot make the FIFO " + path + ": " + std::strerror(errno);
            return end;
        }
    }
    const bool fifo = S_ISFIFO(st.st_mode);
    // A FIFO opened for writing too never reports its end when the driver
    // closes and opens it again.
    const int fd =
        open(path.c_str(), (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        end.setupFailed = true;
        end.why = "cannot open " + path + ": " + std::strerror(errno);
        return end;
    }
    const int signals = SignalDescriptor();

    RecordStream stream;
    Deadlines deadlines;
    deadlines.start = NowUs();
    deadlines.timeoutUs = static_cast<Micros>(options.timeoutS * 1e6);
    deadlines.idleUs = static_cast<Micros>(options.idleS * 1e6);
    std::vector<RecordFrame> frames;
    std::uint8_t buffer[65536];
    for (;;) {
        int waitMs = deadlines.WaitMs(NowUs(), end.why);
        if (waitMs < 0) break;
        if (!fifo && waitMs > kFilePollMs) waitMs = kFilePollMs;
        if (!WaitForInput(fifo ? fd : -1, signals, waitMs, end.why)) break;
        bool got = false;
        bool failed = false;
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) {
                end.why =
                    std::string("the record stream could not be read: ") + std::strerror(errno);
                failed = true;
            }
            if (n <= 0) break;
            got = true;
            frames.clear();
            const bool ok = stream.Feed(buffer, static_cast<std::size_t>(n), frames);
            for (const RecordFrame& frame : frames) ApplyFrame(frame, checker);
            if (!ok) {
                end.why = "the record stream broke: " + stream.Error();
                close(fd);
                close(signals);
                return end;
            }
        }
        if (failed) break;
        if (!got) continue;
        deadlines.lastActivity = NowUs();
        if (checker.phase() == Phase::Done && deadlines.doneAt < 0) deadlines.doneAt = NowUs();
    }
    close(fd);
    close(signals);
    return end;
}

}  // namespace vksim
