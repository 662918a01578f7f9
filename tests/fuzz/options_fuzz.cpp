// Fuzz entry for the two command lines: flashlyn-cli's and vk2200-sim's,
// and the same bytes as flashlyn-cli's configuration file (--config).
// Any bytes, cut at NUL bytes into arguments. Each parser must either refuse
// with a reason or give options that keep its rules (one mode and only the
// options it allows; every number in its range); what it took, written back
// as a command line, must parse to the same options; and flashlyn-cli's
// defaults from the environment may fill only what the line left empty.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/base/options.h"
#include "sim/sim_options.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::vector<std::string> Arguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    if (size == 0) args.clear();
    return args;
}

bool SameCli(const cli::Options& a, const cli::Options& b) {
    return a.mode == b.mode && a.dir == b.dir && a.ports == b.ports && a.set == b.set &&
           a.check == b.check && a.quiet == b.quiet && a.force == b.force && a.wait == b.wait &&
           a.count == b.count && a.log == b.log;
}

// The options as a command line of long options with their values after "=".
std::vector<std::string> CliLine(const cli::Options& o) {
    switch (o.mode) {
        case cli::Mode::Help:
            return {"--help"};
        case cli::Mode::Version:
            return {"--version"};
        case cli::Mode::Ports:
            return {"--ports"};
        default:
            break;
    }
    std::vector<std::string> line;
    if (o.mode == cli::Mode::List) line.push_back("--list");
    if (o.mode == cli::Mode::Check) line.push_back("--check=" + o.check);
    if (!o.dir.empty()) line.push_back("--dir=" + o.dir);
    for (const CString& port : o.ports) line.push_back("--port=" + port);
    if (!o.set.empty()) line.push_back("--set=" + o.set);
    if (o.quiet) line.push_back("--quiet");
    if (o.force) line.push_back("--force");
    if (o.wait) line.push_back("--wait");
    if (o.count != 0) line.push_back("--count=" + std::to_string(o.count));
    if (!o.log.empty()) line.push_back("--log=" + o.log);
    return line;
}

void CheckCli(const std::vector<std::string>& args) {
    const cli::ParseResult r = cli::ParseOptions(args);
    FUZZ_CHECK(r.ok == r.error.empty());
    if (!r.ok) return;
    const cli::Options& o = r.options;
    // Each mode keeps only the options it allows.
    const bool downloadOnly = !o.ports.empty() || !o.set.empty() || o.quiet || o.force || o.wait ||
                              o.count != 0 || !o.log.empty();
    if (o.mode == cli::Mode::Help || o.mode == cli::Mode::Version || o.mode == cli::Mode::Ports) {
        FUZZ_CHECK(o.dir.empty() && o.check.empty() && !downloadOnly);
    }
    if (o.mode == cli::Mode::List || o.mode == cli::Mode::Check) FUZZ_CHECK(!downloadOnly);
    FUZZ_CHECK((o.mode == cli::Mode::Check) == !o.check.empty());
    FUZZ_CHECK(o.count == 0 || (o.wait && o.count >= 1 && o.count <= 1'000'000));
    for (const CString& port : o.ports) FUZZ_CHECK(!port.empty());
    const cli::ParseResult again = cli::ParseOptions(CliLine(o));
    FUZZ_CHECK(again.ok && SameCli(again.options, o));

    // The environment's defaults fill only what the command line left empty,
    // and never with an empty port.
    cli::Options filled = o;
    const std::string port = args.empty() ? "" : args.front();
    const std::string dir = args.size() < 2 ? "" : args[1];
    cli::ApplyEnvironment(filled, port.c_str(), dir.c_str(), ':');
    for (const CString& p : filled.ports) FUZZ_CHECK(!p.empty());
    if (!o.ports.empty()) FUZZ_CHECK(filled.ports == o.ports);
    if (!o.dir.empty()) FUZZ_CHECK(filled.dir == o.dir);
    if (o.mode != cli::Mode::Download) FUZZ_CHECK(filled.ports == o.ports);
    FUZZ_CHECK(filled.mode == o.mode && filled.set == o.set && filled.log == o.log);
}

bool SameSim(const vksim::SimOptions& a, const vksim::SimOptions& b) {
    return a.link == b.link && a.record == b.record && a.report == b.report && a.image == b.image &&
           a.trace == b.trace && a.eraseMs == b.eraseMs && a.toleranceMs == b.toleranceMs &&
           a.refuseOpenAfter == b.refuseOpenAfter && a.stopReadingAfter == b.stopReadingAfter &&
           a.lookMs == b.lookMs && a.timeoutS == b.timeoutS && a.idleS == b.idleS &&
           a.quiet == b.quiet && a.lowPriority == b.lowPriority;
}

std::string Seconds(double s) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", s);
    return text;
}

void CheckSim(const std::vector<std::string>& args) {
    const vksim::SimParse r = vksim::ParseSimOptions(args);
    FUZZ_CHECK(r.ok == r.error.empty());
    if (!r.ok || r.help || r.version) return;
    const vksim::SimOptions& o = r.options;
    FUZZ_CHECK(o.link.empty() != o.record.empty());
    FUZZ_CHECK(o.eraseMs >= 0 && o.eraseMs <= 60'000);
    FUZZ_CHECK(o.toleranceMs >= 0 && o.toleranceMs <= 9);
    FUZZ_CHECK(o.refuseOpenAfter >= -1 && o.refuseOpenAfter <= 1200);
    FUZZ_CHECK(o.stopReadingAfter >= -1 && o.stopReadingAfter <= 1200);
    FUZZ_CHECK(o.lookMs >= 1 && o.lookMs <= 20);
    if (!o.record.empty()) FUZZ_CHECK(o.lookMs == 1);
    // Seconds from the clock's millisecond: what is read back is what was meant.
    FUZZ_CHECK(o.timeoutS >= 0.000999 && o.timeoutS <= 86'400);
    FUZZ_CHECK(o.idleS >= 0.000999 && o.idleS <= 86'400);
    // The numbers the microsecond clock is built from stay far from overflow.
    FUZZ_CHECK(o.eraseMs * 1000 < (std::int64_t{1} << 40));
    // Written back: the same options (the seconds to the microsecond).
    std::vector<std::string> line = {o.link.empty() ? "--record=" + o.record : "--link=" + o.link,
                                     "--erase-ms=" + std::to_string(o.eraseMs),
                                     "--tolerance-ms=" + std::to_string(o.toleranceMs)};
    for (const auto& [name, value] :
         {std::pair{"--report=", &o.report}, std::pair{"--image=", &o.image},
          std::pair{"--trace=", &o.trace}}) {
        if (!value->empty()) line.push_back(name + *value);
    }
    if (o.refuseOpenAfter >= 0) {
        line.push_back("--refuse-open-after=" + std::to_string(o.refuseOpenAfter));
    }
    if (o.stopReadingAfter >= 0) {
        line.push_back("--stop-reading-after=" + std::to_string(o.stopReadingAfter));
    }
    if (!o.link.empty()) line.push_back("--look-ms=" + std::to_string(o.lookMs));
    if (o.quiet) line.push_back("--quiet");
    if (o.lowPriority) line.push_back("--low-priority");
    const vksim::SimParse again = vksim::ParseSimOptions(line);
    FUZZ_CHECK(again.ok);
    vksim::SimOptions expected = o;
    expected.timeoutS = again.options.timeoutS;  // not written back: the defaults
    expected.idleS = again.options.idleS;
    FUZZ_CHECK(SameSim(again.options, expected));
    const vksim::SimParse seconds = vksim::ParseSimOptions(
        {line[0], "--timeout=" + Seconds(o.timeoutS), "--idle=" + Seconds(o.idleS)});
    FUZZ_CHECK(seconds.ok);
    FUZZ_CHECK(seconds.options.timeoutS - o.timeoutS < 1e-6 &&
               o.timeoutS - seconds.options.timeoutS < 1e-6);
}

// The bytes as a configuration file: refused with the line it names, or
// entries that, written back one a line, read as the same, and whose
// options the parser takes as it would from the command line.
void CheckConfig(const std::string& text) {
    std::vector<cli::ConfigEntry> entries;
    std::string error;
    if (!cli::ParseConfigText(text, "f", entries, error)) {
        FUZZ_CHECK(error.rfind("f line ", 0) == 0);
        return;
    }
    FUZZ_CHECK(error.empty());
    std::string written;
    for (const cli::ConfigEntry& e : entries) {
        FUZZ_CHECK(!e.key.empty() && !e.value.empty() && e.line >= 1);
        written += e.key + " = " + e.value + "\n";
    }
    std::vector<cli::ConfigEntry> again;
    FUZZ_CHECK(cli::ParseConfigText(written, "f", again, error));
    FUZZ_CHECK(again.size() == entries.size());
    for (std::size_t i = 0; i < again.size() && i < entries.size(); ++i)
        FUZZ_CHECK(again[i].key == entries[i].key && again[i].value == entries[i].value);
    const cli::ParseResult merged = cli::ParseWithConfig({}, cli::ParseOptions({}, false), entries);
    FUZZ_CHECK(merged.ok == merged.error.empty());
    if (merged.ok) FUZZ_CHECK(merged.options.mode == cli::Mode::Download);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> args = Arguments(data, size);
    CheckCli(args);
    CheckSim(args);
    CheckConfig(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
