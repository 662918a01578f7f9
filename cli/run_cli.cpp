#include "cli/run_cli.h"

#include <algorithm>
#include <filesystem>

#include "cli/download_log.h"
#include "cli/exit_status.h"
#include "cli/open_failure.h"
#include "cli/options.h"
#include "cli/parallel_download.h"
#include "cli/port_listing.h"
#include "cli/printable.h"
#include "cli/program.h"
#include "cli/session.h"
#include "cli/unit_report.h"
#include "codec/sha256.h"
#include "link/enum_interfaces.h"

#ifndef FLASHLYN_VERSION
#error FLASHLYN_VERSION is set by the build
#endif

namespace cli {

namespace {

bool StartServing(Platform& platform, const Options& options,
                  std::unique_ptr<ServedStation>& served, std::string& why) {
    if (!platform.serve) {
        why =
            "--serve is not in this program: the live web view is served by flashlyn-cli on Linux";
        return false;
    }
    ServeSettings settings;
    settings.address = options.serve;
    settings.token = options.serveToken;
    const char* token = platform.getEnv ? platform.getEnv("FLASHLYN_SERVE_TOKEN") : nullptr;
    if (settings.token.empty() && token != nullptr) settings.token = token;
    settings.logPath = options.log;
    served = platform.serve(settings, why);
    if (!served) return false;
    // Never the token: only where the view is.
    platform.err(ProgramLine("serving the live view at " + Printable(served->Url())));
    return true;
}

// The command set as the web view names it: NAME of NAME_anything.C1F.
SetInfo SetOf(const DownloadJob& job) {
    SetInfo set;
    set.file = Printable(job.diskName);
    const std::size_t cut = job.diskName.find('_');
    set.name = Printable(job.diskName.substr(0, cut == CString::npos ? job.diskName.size() : cut));
    set.sha256 = codec::Sha256Hex(job.bytes.data(), job.bytes.size());
    set.lines = static_cast<int>(job.review.kept.size());
    return set;
}

// The log of the run; false with the reason it cannot be one. A port of the
// run would take the records as bytes for the display.
bool OpenLog(Platform& platform, const Options& options, DownloadLog& log, std::string& why) {
    const bool isPort = options.ports.empty()
                            ? options.log == kPoleDisplayInterfacePath
                            : std::find(options.ports.begin(), options.ports.end(), options.log) !=
                                  options.ports.end();
    if (isPort) {
        why = "is the display's port, not a file";
        return false;
    }
    if (platform.logFiles == nullptr) {
        why = "this system keeps no log";
        return false;
    }
    return log.Open(*platform.logFiles, options.log, why);
}

// A command set the checks refused, or a display that did not start, is an
// attempt of the shift too: one record for each port it was meant for.
int LogRefusal(Platform& platform, const Options& options, DownloadLog& log,
               const SessionResult& session) {
    const DownloadJob job = session.refused.value_or(DownloadJob());
    const std::string sha256 =
        session.refused ? codec::Sha256Hex(job.bytes.data(), job.bytes.size()) : std::string();
    std::string reason = session.refusal;
    const fw::OpenFailure failure = platform.comm->LastOpenFailure();
    if (session.startFailed && failure.kind != fw::OpenFailure::Kind::None)
        reason = OpenFailureLine(kPoleDisplayInterfacePath, failure, true);
    const std::string host = platform.hostName ? platform.hostName() : std::string();
    std::vector<CString> ports = options.ports;
    if (ports.empty()) ports.push_back(kPoleDisplayInterfacePath);
    for (const CString& port : ports) {
        DownloadRecord record = RefusedRecord(job, sha256, port, session.status, reason,
                                              platform.wallClockMs ? platform.wallClockMs() : 0);
        NameStation(
            record, std::nullopt, host,
            platform.portStableNames ? platform.portStableNames({port}).at(0) : fw::PortStableNames(),
            options.force);
        std::string why;
        if (!log.Append(record, why)) {
            platform.err(ProgramLine("cannot write the log '" + Printable(log.Path()) + "': " +
                                     Printable(why) + "; the record of this attempt is lost"));
            return WorseStatus(session.status, kExitRecordLost);
        }
    }
    return session.status;
}

}  // namespace

bool IsPortPattern(const CString& port) {
    return port.find_first_of("*?[") != CString::npos;
}

int RunCli(int argc, char** argv, Platform& platform) {
    return RunCli(std::vector<std::string>(argv + 1, argv + argc), platform);
}

int RunCli(const std::vector<std::string>& args, Platform& platform) {
    const ParseResult parsed = ParseOptions(args);
    if (!parsed.ok) {
        // The one reason, and where to read more: the synopsis would bury it.
        platform.err(ProgramLine(Printable(parsed.error)) + "Try '" + kProgram +
                     " --help' for more.\n");
        return kExitUsage;
    }
    Options options = parsed.options;
    if (platform.getEnv)
        ApplyEnvironment(options, platform.getEnv("FLASHLYN_PORT"), platform.getEnv("FLASHLYN_DIR"),
                         platform.pathListSeparator);
    if (options.mode == Mode::Help) {
        platform.out(HelpText());
        return kExitCompleted;
    }
    if (options.mode == Mode::Version) {
        platform.out(std::string(kProgram) + " " FLASHLYN_VERSION "\n");
        if (platform.unlockIsPlaceholder) platform.err(ProgramLine(kPlaceholderBuild));
        return kExitCompleted;
    }
    if (options.mode == Mode::Ports) {
        if (platform.ports == nullptr) {
            platform.err(ProgramLine("this system offers no list of its ports"));
            return kExitUsage;
        }
        platform.out(PortListing(platform.ports->List(kPoleDisplayInterfacePath)));
        return kExitCompleted;
    }
    // A pattern stands for the ports it matches, in order; one that matches
    // none stays as typed, and fails as a port that is not there. The station
    // matches its patterns again as devices come: one that matches none yet
    // is no port until it does.
    std::vector<CString> patterns;
    if (platform.expandPort) {
        std::vector<CString> ports;
        for (const CString& port : options.ports) {
            std::vector<CString> matched = platform.expandPort(port);
            const bool pattern = options.wait && IsPortPattern(port);
            if (pattern) patterns.push_back(port);
            if (matched.empty() && !pattern) matched.push_back(port);
            for (CString& m : matched)
                if (std::find(ports.begin(), ports.end(), m) == ports.end())
                    ports.push_back(std::move(m));
        }
        options.ports = std::move(ports);
    }
#ifndef _WIN32
    // A relative --port is a path from where the program started, not from
    // --dir. (Windows port names such as COM3 are no paths: kept as typed.)
    if (!options.dir.empty()) {
        std::error_code ec;
        for (CString& port : options.ports)
            port = PortFromStartDirectory(port, std::filesystem::current_path(ec));
        for (CString& pattern : patterns)
            pattern = PortFromStartDirectory(pattern, std::filesystem::current_path(ec));
    }
#endif
    // One display, one download: a second name of a port's device (a link
    // and its target, /dev/ttyUSB0 and its /dev/serial/by-id name) would
    // flash the display twice at once. Refused rather than merged: one
    // spelling kept would be a guess, and the line expected two displays.
    std::vector<CString> devices;
    for (const CString& port : options.ports)
        devices.push_back(platform.portIdentity ? platform.portIdentity(port) : port);
    for (std::size_t i = 0; i < options.ports.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (options.ports[i] == options.ports[j]) {
                platform.err(
                    ProgramLine("the port '" + Printable(options.ports[i]) + "' is named twice"));
                return kExitUsage;
            } else if (devices[i] == devices[j]) {
                std::string line = "the ports '";
                line += Printable(options.ports[j]);
                line += "' and '";
                line += Printable(options.ports[i]);
                line += "' are one device, named twice";
                platform.err(ProgramLine(line));
                return kExitUsage;
            }
    // The log is checked before anything is sent: one that cannot be written,
    // or that is no file, stops the run at once. A relative name is taken
    // from where the program started.
    DownloadLog log;
    if (!options.log.empty()) {
        std::string why;
        if (!OpenLog(platform, options, log, why)) {
            platform.err(ProgramLine("cannot write the log '" + Printable(options.log) +
                                     "': " + Printable(why)));
            return kExitUsage;
        }
    }
    // The web view binds before anything is sent, and reads the log from
    // where the program started; a refusal ends the run as a wrong command line.
    std::unique_ptr<ServedStation> served;
    if (!options.serve.empty()) {
        std::string why;
        if (!StartServing(platform, options, served, why)) {
            platform.err(ProgramLine(why));
            return kExitUsage;
        }
    }
    if (!options.dir.empty()) {
        std::string why;
        if (!platform.changeDirectory(options.dir, why)) {
            platform.err(
                ProgramLine("cannot work in '" + Printable(options.dir) + "': " + Printable(why)));
            return kExitUsage;
        }
    }
    const SessionResult session = RunSession(platform, options);
    if ((session.refused || session.startFailed) && log.IsOpen())
        return LogRefusal(platform, options, log, session);
    if (!session.job) return session.status;
    if (served) served->Begin(SetOf(*session.job));
    return RunParallelDownloads(platform, options, log.IsOpen() ? &log : nullptr, *session.job,
                                patterns, served.get());
}

}  // namespace cli
