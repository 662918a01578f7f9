#include "cli/run/run_cli.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "cli/base/exit_status.h"
#include "cli/base/options.h"
#include "cli/base/port_names.h"
#include "cli/base/printable.h"
#include "cli/base/program.h"
#include "cli/batch/parallel_download.h"
#include "cli/batch/station.h"
#include "cli/records/db_url.h"
#include "cli/records/record_database.h"
#include "cli/records/record_sink.h"
#include "cli/report/download_log.h"
#include "cli/report/open_failure.h"
#include "cli/report/port_listing.h"
#include "cli/report/unit_report.h"
#include "cli/run/release_manifest.h"
#include "cli/run/records_command.h"
#include "cli/run/session.h"
#include "cli/run/set_folder.h"
#include "codec/sha256.h"
#include "link/enum_interfaces.h"

#ifndef FLASHLYN_VERSION
#error FLASHLYN_VERSION is set by the build
#endif

namespace cli {

namespace {

bool StartServing(Platform& platform, const Options& options, const RunIdentity& identity,
                  std::unique_ptr<ServedStation>& served, std::string& why) {
    if (!platform.serve) {
        why =
            "--serve is not in this build of the program: it was built without the live web view";
        return false;
    }
    ServeSettings settings;
    settings.address = options.serve;
    settings.token = options.serveToken;
    const char* token = platform.getEnv ? platform.getEnv("FLASHLYN_SERVE_TOKEN") : nullptr;
    if (settings.token.empty() && token != nullptr) settings.token = token;
    settings.logPath = options.log;
    settings.identity = identity;
    settings.say = platform.err;
    if (const std::string warning = ServeTokenWarning(options); !warning.empty())
        platform.err(ProgramLine(warning));
    if (platform.hostName) settings.host = platform.hostName();
    served = platform.serve(settings, why);
    if (!served) return false;
    // Never the token: only where the view is.
    platform.err(ProgramLine("serving the live view at " + Printable(served->Url())));
    return true;
}

// The command set as the web view names it: NAME of NAME_anything.C1F, and
// the release that lists it ("": no manifest).
SetInfo SetOf(const DownloadJob& job, const std::string& release) {
    SetInfo set;
    set.release = Printable(release);
    set.file = Printable(job.diskName);
    set.fileNameHex = NameBytesHex(job.diskName);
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
// attempt of the shift too: one record for each port it was meant for, in
// the log and the records database, whichever the run has.
int LogRefusal(Platform& platform, const Options& options, DownloadLog* log,
               const StationRecords* records, const SessionResult& session,
               const RunIdentity& identity) {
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
        NameUnit(record, identity, NewRecordId(platform));
        std::string why;
        if (log && !log->Append(record, why)) {
            platform.err(ProgramLine("cannot write the log '" + Printable(log->Path()) + "': " +
                                     Printable(why) + "; the record of this attempt is lost"));
            return WorseStatus(session.status, kExitRecordLost);
        }
        why.clear();
        if (records && !records->recorder->Keep(record, why)) {
            platform.err(ProgramLine(RecordLostLine(records->shown, why, "attempt")));
            return WorseStatus(session.status, kExitRecordLost);
        }
    }
    return session.status;
}

// The modes that answer at once, with no display and no dialog: their exit
// status; none for the others.
std::optional<int> AnswerAtOnce(Platform& platform, const Options& options) {
    if (options.mode == Mode::Help) {
        platform.out(HelpText());
        return kExitCompleted;
    }
    if (options.mode == Mode::Version) {
        platform.out(std::string(kProgram) + " " FLASHLYN_VERSION "\n");
        // Where the unlock text comes from, never what it is.
        if (!platform.unlockRefusal.empty()) {
            platform.err(ProgramLine(Printable(platform.unlockRefusal)));
            return kExitUsage;
        }
        if (!platform.unlockFile.empty())
            platform.err(ProgramLine("the unlock text is read from '" +
                                     Printable(platform.unlockFile) + "'"));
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
    return std::nullopt;
}

// How long the program gives the server the spool's last records at its end.
constexpr std::int64_t kEndFlushMs = 3000;

// Who and what the run's records name; false (having said why) when a name
// is no record's or the records can get no ids.
bool Identify(Platform& platform, const Options& options, RunIdentity& identity) {
    identity.runId = NewRecordId(platform);
    if (identity.runId.empty()) {
        platform.err(ProgramLine(
            "the system's random source gives nothing: the records cannot have their ids"));
        return false;
    }
    identity.station = options.station;
    if (identity.station.empty() && platform.hostName) identity.station = platform.hostName();
    identity.operatorName = options.operatorName;
    const char* fromEnvironment = platform.getEnv ? platform.getEnv("FLASHLYN_OPERATOR") : nullptr;
    if (identity.operatorName.empty() && fromEnvironment != nullptr && *fromEnvironment != 0) {
        const std::string wrong = CheckRecordName(fromEnvironment, "FLASHLYN_OPERATOR");
        if (!wrong.empty()) {
            platform.err(ProgramLine(wrong));
            return false;
        }
        identity.operatorName = fromEnvironment;
    }
    identity.lot = options.lot;
    return true;
}

// --usb-id where the system does not tell a port's USB device: each port
// it would check is refused, and the run ends before anything is opened.
bool UsbIdsCheckable(const Platform& platform, const Options& options) {
    if (options.mode != Mode::Download || options.usbIds.empty() || platform.usbIdsOf) return true;
    std::vector<CString> ports = options.ports;
    if (ports.empty()) ports.push_back(kPoleDisplayInterfacePath);
    bool checkable = true;
    for (const CString& port : ports) {
        const std::string line = UsbIdRefusal(platform, options.usbIds, port);
        if (line.empty()) continue;
        platform.err(ProgramLine(line));
        checkable = false;
    }
    return checkable;
}

// What a run holds from its start: the ports resolved, the log and the web view.
struct RunSetup {
    explicit RunSetup(const Platform& platform) : names(platform) {}
    RunIdentity identity;
    std::optional<ReleaseManifest> release;  // --release
    PortNames names;
    std::unique_ptr<fw::ITextInput> scans;  // the scanned serials; none: not scanned
    DownloadLog log;
    std::unique_ptr<ServedStation> served;
    // The records database (--db): the news box outlives the recorder,
    // whose sender posts to it until it goes.
    std::unique_ptr<ServerNewsBox> news;
    std::unique_ptr<Recorder> recorder;
    StationRecords records;
};

// The station's recorder for --db; false (having said why) when there is
// none to be had: a URL it cannot take, a database that does not open or
// whose schema is newer.
bool OpenRecords(Platform& platform, const Options& options, RunSetup& run) {
    if (!platform.openRecorder) {
        platform.err(ProgramLine(NoRecordDatabase("--db")));
        return false;
    }
    DbUrl url;
    std::string why;
    if (!ParseDbUrl(options.db, url, why)) {
        platform.err(ProgramLine("--db: " + Printable(why)));
        return false;
    }
    run.news = std::make_unique<ServerNewsBox>();
    ServerNewsBox* box = run.news.get();
    run.recorder = platform.openRecorder(
        url, options.spool,
        [box](bool up, std::size_t waiting, const std::string& reason) {
            box->Post(up, waiting, reason);
        },
        why);
    if (!run.recorder) {
        platform.err(ProgramLine("cannot open the records database " + Printable(url.shown) + ": " +
                                 Printable(why)));
        return false;
    }
    run.records = {run.recorder.get(), box, url.shown};
    return true;
}

// Everything that must hold before anything is sent, in this order: the
// ports named, the log, the web view, the directory; false (having said
// why) when one does not.
bool SetUp(Platform& platform, Options& options, RunSetup& run) {
    // A relative --port is a path from where the program started, not from
    // --dir. (Windows port names such as COM3 are no paths: kept as typed.)
    CString startDirectory;
#ifndef _WIN32
    if (!options.dir.empty()) {
        std::error_code ec;
        startDirectory = std::filesystem::current_path(ec);
    }
#endif
    // Each step's reason is its own.
    if (options.mode == Mode::Download && !Identify(platform, options, run.identity)) return false;
    std::string why;
    // The manifest, read from where the program started: what may be
    // flashed is known before anything else happens.
    if (options.mode == Mode::Download && !options.release.empty()) {
        run.release.emplace();
        if (!ReadReleaseManifest(*platform.files, options.release, *run.release, why)) {
            platform.err(ProgramLine("cannot use the release manifest '" +
                                     Printable(options.release) + "': " + why));
            return false;
        }
        run.identity.release = run.release->release;
    }
    if (!run.names.Resolve(options.ports, options.wait, startDirectory, why)) {
        platform.err(ProgramLine(why));
        return false;
    }
    options.ports = run.names.Ports();
    // The log is checked before anything is sent: one that cannot be written,
    // or that is no file, stops the run at once. A relative name is taken
    // from where the program started.
    why.clear();
    if (!options.log.empty() && !OpenLog(platform, options, run.log, why)) {
        platform.err(ProgramLine("cannot write the log '" + Printable(options.log) + "': " +
                                 Printable(why)));
        return false;
    }
    // The records database too: every record goes there after the log.
    if (!options.db.empty() && !OpenRecords(platform, options, run)) return false;
    // The scanner is read from the start: one that cannot be read stops the
    // run before anything is sent.
    why.clear();
    if (options.scan || !options.scanPort.empty()) {
        const std::string from = options.scanPort.empty()
                                     ? std::string("the serials from standard input")
                                     : "the scanner at '" + Printable(options.scanPort) + "'";
        if (platform.openScanInput) run.scans = platform.openScanInput(options.scanPort, why);
        if (!run.scans) {
            if (!platform.openScanInput) why = "this system reads no scans";
            platform.err(ProgramLine("cannot read " + from + ": " + Printable(why)));
            return false;
        }
    }
    // The web view binds before anything is sent, and reads the log from
    // where the program started; a refusal ends the run as a wrong command line.
    why.clear();
    if (!options.serve.empty() && !StartServing(platform, options, run.identity, run.served, why)) {
        platform.err(ProgramLine(why));
        return false;
    }
    why.clear();
    if (!options.dir.empty() && !platform.changeDirectory(options.dir, why)) {
        platform.err(
            ProgramLine("cannot work in '" + Printable(options.dir) + "': " + Printable(why)));
        return false;
    }
    return true;
}

// A station whose pattern matches nothing yet would wait in silence: it
// says what it watches, and when the pattern's folder is missing, that.
void SayWhatNothingMatches(Platform& platform, const PortNames& names) {
    if (!platform.expandPort) return;
    for (const CString& pattern : names.Patterns()) {
        if (!platform.expandPort(pattern).empty()) continue;
        std::string line = "waiting for a display at " + Printable(pattern) + ": ";
        const std::size_t glob = pattern.find_first_of("*?[");
        const std::size_t slash = pattern.rfind('/', glob);
        const CString folder = slash == CString::npos ? CString()
                               : slash == 0           ? CString("/")
                                                      : pattern.substr(0, slash);
        if (!folder.empty() && platform.isFolder && !platform.isFolder(folder))
            line += "the folder " + Printable(folder) +
                    " does not exist: nothing can appear there until it does";
        else
            line += "nothing there matches yet";
        platform.err(ProgramLine(line));
    }
}

// Reads the whole configuration file at `path` (taken from where the
// program started); false with the reason.
bool ReadConfig(Platform& platform, const CString& path, std::string& text, std::string& why) {
    const std::unique_ptr<fw::IReadFile> file = platform.files->OpenForRead(path);
    if (!file) {
        const fw::FileFailure failure = platform.files->LastFailure();
        why = failure.text.empty() ? std::string("it does not open") : failure.text;
        return false;
    }
    std::uint8_t buffer[4096];
    // A configuration is a few lines: a file past this size is no configuration.
    constexpr std::size_t kLimit = 1 << 20;
    while (const std::size_t got = file->Read(buffer, sizeof buffer)) {
        text.append(reinterpret_cast<const char*>(buffer), got);
        if (text.size() > kLimit) {
            why = "it is larger than 1 MiB";
            return false;
        }
    }
    return true;
}

// The command line over the configuration file it names, if any; `parsed`
// becomes the merged options. False with the reason.
bool ApplyConfig(Platform& platform, const std::vector<std::string>& args, ParseResult& parsed,
                 std::string& why) {
    const CString path = parsed.options.config;
    if (path.empty()) return true;
    std::string text;
    if (!ReadConfig(platform, path, text, why)) {
        why = "cannot read the configuration file '" + Printable(path) + "': " + why;
        return false;
    }
    std::vector<ConfigEntry> entries;
    if (!ParseConfigText(text, path, entries, why)) return false;
    // A token in a file is kept as the unlock text is: a file others can
    // read would give it to them.
    for (const ConfigEntry& entry : entries) {
        if (entry.key != "serve-token" || !platform.privateFileProblem) continue;
        const std::string problem = platform.privateFileProblem("the configuration file", path);
        if (!problem.empty()) {
            why = Printable(path) + " line " + std::to_string(entry.line) +
                  ": the key 'serve-token' is a secret, and " + problem;
            return false;
        }
    }
    parsed = ParseWithConfig(args, parsed, entries);
    if (!parsed.ok) why = parsed.error;
    return parsed.ok;
}

}  // namespace

int RunCli(int argc, char** argv, Platform& platform) {
    return RunCli(std::vector<std::string>(argv + 1, argv + argc), platform);
}

int RunCli(const std::vector<std::string>& args, Platform& platform) {
    if (!args.empty() && args[0] == kRecordsCommand)
        return RunRecords(std::vector<std::string>(args.begin() + 1, args.end()), platform);
    // The options alone first: --config, if given, names the file whose
    // options the command line goes over, and they are checked together.
    ParseResult parsed = ParseOptions(args, false);
    if (parsed.ok && parsed.options.config.empty()) parsed = ParseOptions(args);
    std::string why;
    if (parsed.ok && !ApplyConfig(platform, args, parsed, why)) {
        parsed.ok = false;
        parsed.error = why;
    }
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
    if (const std::optional<int> status = AnswerAtOnce(platform, options)) return *status;
    // A refused unlock file stops a download before anything else: the
    // display would get a text nobody chose.
    if (options.mode == Mode::Download && !platform.unlockRefusal.empty()) {
        platform.err(ProgramLine(Printable(platform.unlockRefusal)));
        return kExitUsage;
    }
    if (!UsbIdsCheckable(platform, options)) return kExitUsage;
    RunSetup run(platform);
    if (!SetUp(platform, options, run)) return kExitUsage;
    // From here on the command sets are looked for under the directory's
    // path, for the session and for each display of a station alike.
    SetFolder folder(*platform.files);
    folder.Hold();
    Platform inFolder = platform;
    inFolder.files = &folder;
    SetPins pins;
    pins.sha256 = options.sha256;
    if (run.release) pins.release = &*run.release;
    const SessionResult session = RunSession(inFolder, options, pins);
    DownloadLog* log = run.log.IsOpen() ? &run.log : nullptr;
    const StationRecords* records = run.recorder ? &run.records : nullptr;
    if ((session.refused || session.startFailed) && (log || records))
        return LogRefusal(inFolder, options, log, records, session, run.identity);
    if (!session.job) return session.status;
    if (run.served) run.served->Begin(SetOf(*session.job, run.identity.release));
    if (options.wait) SayWhatNothingMatches(platform, run.names);
    const int status = RunParallelDownloads(inFolder, options, run.identity, run.scans.get(), log,
                                            *session.job, run.names, run.served.get(), records);
    // What the spool still holds goes to the server before the program ends,
    // for a few seconds at most (a stopped station's last units among it);
    // what the server does not take waits for the next start.
    if (run.recorder && run.recorder->Waiting() > 0) {
        std::string why;
        if (!run.recorder->Flush(kEndFlushMs, why))
            platform.err(ProgramLine(Printable(why) +
                                     "; they go out at the next start or with 'flashlyn-cli "
                                     "records --flush'"));
    }
    return status;
}

}  // namespace cli
