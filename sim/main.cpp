// vk2200-sim: a virtual VK2200 pole display in firmware-download mode. It
// checks every byte and pause of a download, rebuilds the flash image and
// reports; it never shows the unlock text it expects.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/unlock_file.h"
#include "sim/checker.h"
#include "sim/link_path.h"
#include "sim/report.h"
#include "sim/sim_options.h"
#include "sim/transports.h"
#include "unlock_text.h"

namespace {

// What an output path is instead of a file; nullptr for a file (and for a
// folder, which the open refuses with its own reason).
const char* NotAFile(mode_t mode) {
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a file";
    if (S_ISCHR(mode)) return "is a character device, not a file";
    if (S_ISBLK(mode)) return "is a block device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return nullptr;
}

// An output file, opened before the run so that a path that cannot be
// written is a set-up error, and written once at the end. A file it made
// goes again when the run never starts.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() {
        if (m_fd >= 0) close(m_fd);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Only a file is an output: the open of a FIFO would wait for a reader
    // past the run's own --timeout, and a device would take the text as
    // input. Looked at before the open, which never waits, and after it.
    bool Open(const std::string& path, std::string& why) {
        m_path = path;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && NotAFile(st.st_mode)) {
            why = "cannot write " + path + ": " + NotAFile(st.st_mode);
            return false;
        }
        constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        m_fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        m_made = m_fd >= 0;
        if (m_fd < 0 && errno == EEXIST) m_fd = open(path.c_str(), kFlags);
        if (m_fd < 0) {
            why = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        if (fstat(m_fd, &st) == 0 && NotAFile(st.st_mode)) {
            why = "cannot write " + path + ": " + NotAFile(st.st_mode);
            close(m_fd);
            m_fd = -1;
            return false;
        }
        return true;
    }
    bool IsOpen() const { return m_fd >= 0; }
    // Replaces the content; false when not all of it could be written.
    bool Write(const std::string& text) {
        if (m_fd < 0) return true;
        if (lseek(m_fd, 0, SEEK_SET) != 0 && errno != ESPIPE) return false;
        if (ftruncate(m_fd, 0) != 0 && errno != EINVAL) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(m_fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // For a file written as the run goes; the stream then owns the descriptor.
    std::FILE* Stream() {
        std::FILE* stream = fdopen(m_fd, "w");
        if (stream) m_fd = -1;
        return stream;
    }
    // A run that never started leaves no empty file behind.
    void Discard() {
        if (m_made) unlink(m_path.c_str());
        m_made = false;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_made = false;
};

int SetupError(const std::string& why, std::initializer_list<OutputFile*> outputs) {
    for (OutputFile* output : outputs) output->Discard();
    std::fprintf(stderr, "vk2200-sim: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const vksim::SimParse parse =
        vksim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parse.help) {
        std::fputs(vksim::SimUsage().c_str(), stdout);
        return 0;
    }
    if (parse.version) {
        std::fputs("vk2200-sim " FLASHLYN_VERSION "\n", stdout);
        return 0;
    }
    // The one reason, and where to read more: the whole usage would bury it.
    if (!parse.ok) {
        std::fprintf(stderr, "vk2200-sim: %s\nTry 'vk2200-sim --help' for more.\n",
                     parse.error.c_str());
        return 2;
    }
    const vksim::SimOptions& options = parse.options;

    // Everything the run needs is checked before it starts: the unlock text
    // (the line PC's file, as flashlyn-cli reads it, else the build's), the
    // place of the link or the record stream, then every output.
    unlock::UnlockSetting unlockSetting;
    unlock::LoadUnlockSetting(std::getenv(unlock::kUnlockFileVariable), unlockSetting);
    if (unlockSetting.source == unlock::UnlockSetting::Source::Refused)
        return SetupError(unlockSetting.why, {});
    std::string why;
    if (!options.link.empty()) {
        const vksim::LinkCheck link = vksim::CheckLinkPath(options.link);
        if (link.spot == vksim::LinkSpot::Taken) return SetupError(link.why, {});
    }
    if (!options.record.empty() && !vksim::CheckRecordSource(options.record, why)) {
        return SetupError(why, {});
    }
    OutputFile report, image, traceFile;
    const std::pair<const std::string*, OutputFile*> outputs[] = {
        {&options.report, &report}, {&options.image, &image}, {&options.trace, &traceFile}};
    for (const auto& [path, file] : outputs) {
        if (!path->empty() && !file->Open(*path, why)) {
            return SetupError(why, {&report, &image, &traceFile});
        }
    }

    vksim::CheckerSettings settings;
    if (unlockSetting.source == unlock::UnlockSetting::Source::File) {
        std::copy(unlockSetting.text.begin(), unlockSetting.text.end(),
                  settings.unlockText.begin());
    } else {
        std::copy(std::begin(flashlyn_build::kUnlockText), std::end(flashlyn_build::kUnlockText),
                  settings.unlockText.begin());
    }
    settings.eraseUs = static_cast<vksim::Micros>(options.eraseMs) * 1000;
    settings.showsDtr = !options.record.empty();
    // The driver stamps each event as it happens; on a pseudo-terminal each
    // stamp carries the slack measured as it was taken, on top of this.
    settings.toleranceUs = static_cast<vksim::Micros>(options.toleranceMs) * 1000;
    std::FILE* trace = nullptr;
    if (traceFile.IsOpen()) {
        trace = traceFile.Stream();
        if (!trace)
            return SetupError("cannot write " + options.trace, {&report, &image, &traceFile});
        settings.trace = [trace](const char* what, vksim::Micros t, std::size_t size) {
            std::fprintf(trace, "%lld %s %zu\n", static_cast<long long>(t), what, size);
        };
    }
    vksim::Checker checker(settings);

    if (options.lowPriority) {
        vksim::LowerPriority();
    } else {
        vksim::RaisePriority(1);
    }
    const vksim::RunEnd end = options.link.empty() ? vksim::RunRecordStream(options, checker)
                                                   : vksim::RunPseudoTerminal(options, checker);
    if (end.setupFailed) {
        if (trace) std::fclose(trace);
        return SetupError(end.why, {&report, &image, &traceFile});
    }

    checker.Finish(end.why);

    vksim::ReportContext context;
    context.transport = options.link.empty() ? "record" : "pty";
    context.endedBy = end.why;
    context.eraseUs = settings.eraseUs;
    context.toleranceUs = settings.toleranceUs;
    context.stampPriority = end.stampPriority;
    context.mergedGroups = end.mergedGroups;
    int status = checker.Clean() ? 0 : 1;
    if (!report.Write(vksim::ReportJson(checker, context))) {
        std::fprintf(stderr, "vk2200-sim: cannot write %s\n", options.report.c_str());
        status = 2;
    }
    if (!image.Write(checker.image().ToIntelHex())) {
        std::fprintf(stderr, "vk2200-sim: cannot write %s\n", options.image.c_str());
        status = 2;
    }
    if (trace && std::fclose(trace) != 0) {
        std::fprintf(stderr, "vk2200-sim: cannot write %s\n", options.trace.c_str());
        status = 2;
    }
    if (!options.quiet) std::fputs(vksim::HumanSummary(checker, context).c_str(), stdout);
    return status;
}
