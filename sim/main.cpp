// vk2200-sim: a virtual VK2200 pole display in firmware-download mode. It
// checks every byte and pause of a download, rebuilds the flash image and
// reports; it never shows the unlock text it expects.

#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/checker.h"
#include "sim/report.h"
#include "sim/sim_options.h"
#include "sim/transports.h"
#include "unlock_text.h"

namespace vksim {

Micros NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Micros>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

int SignalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

void WakeQuickly() {
    sched_param param{};
    param.sched_priority = 10;
    sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param);
}

int Deadlines::WaitMs(Micros now, std::string& why) const {
    constexpr Micros kGraceUs = 300'000;
    Micros due = start + timeoutUs;
    const char* reason = "overall time-out";
    if (lastActivity >= 0 && lastActivity + idleUs < due) {
        due = lastActivity + idleUs;
        reason = "idle time-out";
    }
    if (doneAt >= 0 && doneAt + kGraceUs < due) {
        due = doneAt + kGraceUs;
        reason = "end-of-file record";
    }
    if (now >= due) {
        why = reason;
        return -1;
    }
    return static_cast<int>((due - now + 999) / 1000);
}

}  // namespace vksim

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const vksim::SimParse parse =
        vksim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parse.help) {
        std::fputs(vksim::SimUsage().c_str(), stdout);
        return 0;
    }
    if (!parse.ok) {
        std::fprintf(stderr, "vk2200-sim: %s\n%s", parse.error.c_str(), vksim::SimUsage().c_str());
        return 2;
    }
    const vksim::SimOptions& options = parse.options;

    vksim::CheckerSettings settings;
    std::copy(std::begin(flashlyn_build::kUnlockText), std::end(flashlyn_build::kUnlockText),
              settings.unlockText.begin());
    settings.eraseUs = static_cast<vksim::Micros>(options.eraseMs) * 1000;
    settings.showsDtr = !options.record.empty();
    // The driver stamps each event as it happens; on a pseudo-terminal the
    // display stamps it when it wakes to see it, which on a busy machine can
    // be a millisecond or two late.
    const long toleranceMs = options.toleranceMs >= 0 ? options.toleranceMs
                             : options.record.empty() ? 3
                                                      : 1;
    settings.toleranceUs = static_cast<vksim::Micros>(toleranceMs) * 1000;
    std::FILE* trace = nullptr;
    if (!options.trace.empty()) {
        trace = std::fopen(options.trace.c_str(), "w");
        if (!trace) {
            std::fprintf(stderr, "vk2200-sim: cannot write %s\n", options.trace.c_str());
            return 2;
        }
        settings.trace = [trace](const char* what, vksim::Micros t, std::size_t size) {
            std::fprintf(trace, "%lld %s %zu\n", static_cast<long long>(t), what, size);
        };
    }
    vksim::Checker checker(settings);

    vksim::WakeQuickly();
    const vksim::RunEnd end = options.link.empty() ? vksim::RunRecordStream(options, checker)
                                                   : vksim::RunPseudoTerminal(options, checker);
    if (end.setupFailed) {
        std::fprintf(stderr, "vk2200-sim: %s\n", end.why.c_str());
        return 2;
    }

    vksim::ReportContext context;
    context.transport = options.link.empty() ? "record" : "pty";
    context.endedBy = end.why;
    context.eraseUs = settings.eraseUs;
    context.toleranceUs = settings.toleranceUs;
    int status = checker.Clean() ? 0 : 1;
    if (!options.report.empty() &&
        !WriteFile(options.report, vksim::ReportJson(checker, context))) {
        std::fprintf(stderr, "vk2200-sim: cannot write %s\n", options.report.c_str());
        status = 2;
    }
    if (!options.image.empty() && !WriteFile(options.image, checker.image().ToIntelHex())) {
        std::fprintf(stderr, "vk2200-sim: cannot write %s\n", options.image.c_str());
        status = 2;
    }
    if (trace) std::fclose(trace);
    if (!options.quiet) std::fputs(vksim::HumanSummary(checker, context).c_str(), stdout);
    return status;
}
