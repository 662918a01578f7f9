// Start-up and load costs: the catalogue over a crowded folder, the loader on
// the largest file it takes, flashlyn-cli --list as a whole process; and what
// the device check adds to each write cycle of a download.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/flashlyn_dlg.h"
#include "app/main_window_controls.h"
#include "cmdset/firmware_file.h"
#include "framework/files.h"
#include "framework/services.h"
#include "platform/posix/port_checks.h"
#include "platform/posix/posix_comm.h"
#include "platform/posix/posix_files.h"
#include "tests/fakes/fake_app.h"
#include "tests/fakes/fake_timer_host.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolderEntries = 10000;
// Equal to MAX_COMMAND_SETS, so the crowded folder fills the catalogue's table exactly and no
// command set is cut off.
constexpr int kCommandSets = 200;

// Builds one Intel HEX record with its line end. The length field has two digits, so data may hold
// at most 255 bytes. An address above 0xFFFF is printed by its low 16 bits, and the checksum still
// fits, since the higher bits only add multiples of 0x100.
std::string Record(unsigned address, unsigned type, const std::vector<unsigned char>& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                  address & 0xFFFF, type);
    std::string line = text;
    for (unsigned char b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    // The checksum brings the sum of all bytes to zero modulo 256. The end-of-file record sums to
    // 1, giving FF and the line :00000001FF; the outer mask turns 0x100 into 00 when the sum's low
    // byte is already zero.
    std::snprintf(text, sizeof text, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + text + "\r\n";
}

std::vector<unsigned char> Data(unsigned seed) {
    std::vector<unsigned char> data(16);
    for (unsigned k = 0; k < data.size(); ++k) data[k] = static_cast<unsigned char>(seed * 7 + k);
    return data;
}

// The largest file the loader takes: 65,535 bytes, as many kept data records
// as the line table holds with the end-of-file record, the rest records it drops.
std::string LargestCommandSet() {
    const std::string eof = Record(0, 1, {});
    std::string text;
    // Stops one short of the table size: 1,199 data records and the end-of-file record make 1,200
    // kept lines, the most the loader accepts.
    for (unsigned n = 0; n + 1 < MAX_FIRMWARE_LINES; ++n) {
        // The modulo wraps the address so that it stays below the limit and the record is kept.
        text += Record((n * 16) % DATA_ADDRESS_LIMIT, 0, Data(n));
        if (n % 5 == 4) text += Record(DATA_ADDRESS_LIMIT + n * 16, 0, Data(n));
    }
    // Longer records above the limit take the rest, a few line ends the last bytes.
    constexpr std::size_t kRecordCost = 13;  // colon, header, checksum, CR LF
    // Unsigned, so the records so far must stay below the limit or the subtraction wraps. They do:
    // 1,199 kept and 239 dropped records of 45 bytes make 64,710, which with the 13 bytes of the
    // end-of-file record leaves 812 of 65,535.
    std::size_t room = FILE_SIZE_LIMIT - 1 - eof.size() - text.size();
    // Each pass needs room for at least one data byte, which takes two digits. From 812, a record
    // of 255 bytes costs 523 and leaves 289; one of 138 bytes then costs exactly 289, leaving
    // nothing to pad.
    while (room >= kRecordCost + 2) {
        const std::size_t bytes = std::min<std::size_t>(255, (room - kRecordCost) / 2);
        text += Record(DATA_ADDRESS_LIMIT + 0x1000, 0, std::vector<unsigned char>(bytes, 0x5A));
        room -= kRecordCost + 2 * bytes;
    }
    text.append(room, '\n');
    return text + eof;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    // Binary mode keeps CR LF and the computed file size as they are.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Temporary folders of the run, removed at its end.
class Folders {
public:
    Folders() {
        // The process id keeps runs at the same time out of each other's folders.
        m_root = fs::temp_directory_path() / ("flashlyn-bench-" + std::to_string(getpid()));
        fs::create_directories(m_root);
        const std::string small = Record(0, 0, Data(1)) + Record(0, 1, {});
        for (int i = 0; i < kFolderEntries; ++i) {
            char name[48];
            // Every 50th entry is a command set, SET000 to SET199, and the others are empty text
            // files. The divisor 50 in the name is this same ratio, so it has to follow the two
            // constants.
            if (i % (kFolderEntries / kCommandSets) == 0)
                std::snprintf(name, sizeof name, "SET%03d_V%d.C1F", i / 50, i % 7);
            else
                std::snprintf(name, sizeof name, "notes-%05d.txt", i);
            WriteFile(Crowded() / name, i % (kFolderEntries / kCommandSets) == 0 ? small : "");
        }
        WriteFile(Single() / "DEMO_V1.C1F", small);
        WriteFile(Largest() / "BIG_V1.C1F", LargestCommandSet());
    }
    ~Folders() {
        std::error_code ignored;
        // The error_code form reports a failed removal without throwing, which a destructor must
        // not do.
        fs::remove_all(m_root, ignored);
    }
    fs::path Crowded() const { return Made("crowded"); }
    fs::path Single() const { return Made("single"); }
    fs::path Largest() const { return Made("largest"); }

private:
    // Creates the folder on demand, so the constructor can write into it at once; a folder already
    // there is no error.
    fs::path Made(const char* name) const {
        fs::create_directories(m_root / name);
        return m_root / name;
    }
    fs::path m_root;
};

const Folders& TheFolders() {
    // Built on first use, which each benchmark makes before its timed loop, so writing the 10,000
    // files is never measured.
    static const Folders folders;
    return folders;
}

// A main window kept in memory, with the real file system.
struct Window {
    Window() {
        window.Attach(&dlg);
        // FindCommandSets empties the combo box before it makes an exchange of its own, so this
        // one has to come first.
        dlg.UpdateData(false);
    }
    fake::FakeApp app;
    posix::PosixFileApi files;
    fake::VirtualClock clock;
    fake::VirtualTimerHost host{&clock};
    fw::TimerLoop timers{host};
    fw::MemoryWindow window{timers, kMainWindowControls};
    // In place before the dialog is constructed: its constructor loads the icon.
    fw::ScopedServices services{&app, nullptr, &files, &window};
    CFlashlynDlg dlg;
};

void BM_CatalogueOfCrowdedFolder(benchmark::State& state) {
    const fs::path previous = fs::current_path();
    // FindCommandSets searches the current directory, so the process itself has to move there.
    // Moving back at the end keeps a relative CLI path valid for the later benchmarks.
    fs::current_path(TheFolders().Crowded());
    Window w;
    int listed = 0;
    for (auto _ : state) {
        if (!w.dlg.FindCommandSets()) state.SkipWithError("no command set listed");
        listed = w.window.ComboBox(IDC_COMMAND_SET).GetCount();
    }
    if (listed != kCommandSets) state.SkipWithError("not every command set was listed");
    // The size of the folder, not the entries visited: the search loop ends as soon as the table
    // is full, wherever the last command set turns up.
    state.counters["entries"] = kFolderEntries;
    state.counters["listed"] = listed;
    fs::current_path(previous);
}
BENCHMARK(BM_CatalogueOfCrowdedFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadLargestFile(benchmark::State& state) {
    const fs::path previous = fs::current_path();
    fs::current_path(TheFolders().Largest());
    Window w;
    // Untimed preparation: the load takes its directory and the name on disk from what the
    // catalogue stored.
    if (!w.dlg.FindCommandSets()) state.SkipWithError("no command set listed");
    const CString name = w.dlg.m_strCommandSetFiles[0];
    for (auto _ : state) {
        if (!w.dlg.LoadFirmwareFile(name)) state.SkipWithError("the load failed");
    }
    state.counters["bytes"] =
        static_cast<double>(fs::file_size(TheFolders().Largest() / "BIG_V1.C1F"));
    state.counters["lines"] = w.dlg.m_nLineCount;
    fs::current_path(previous);
}
BENCHMARK(BM_LoadLargestFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::string CliPath() {
    // A variable that is set wins over the path compiled in, even when it is empty.
    const char* path = std::getenv("FLASHLYN_CLI");
    return path ? path : FLASHLYN_CLI_PATH;
}

// fork, exec and wait: the whole life of one process, output discarded.
bool RunProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which outlive the call; execv takes them as
    // non-const but does not change them.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the static destructors, so the child does not
        // delete the folders the parent still uses.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child's status is in.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CliList(benchmark::State& state, const fs::path& dir) {
    const std::vector<std::string> args = {CliPath(), "--list", "--dir", dir.string()};
    for (auto _ : state) {
        if (!RunProcess(args)) state.SkipWithError("flashlyn-cli --list failed");
    }
}

void BM_CliListOneSet(benchmark::State& state) {
    CliList(state, TheFolders().Single());
}
// Real time matters here: the work is done in a child process, whose CPU time is not counted as
// this one's.
BENCHMARK(BM_CliListOneSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// Differs from the one-set run in the folder alone, so the gap between the two is the cost of the
// crowd, without the process start.
void BM_CliListCrowdedFolder(benchmark::State& state) {
    CliList(state, TheFolders().Crowded());
}
BENCHMARK(BM_CliListCrowdedFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each write cycle after the first compares the device it opened with the
// download's: on a pseudo-terminal, its node's stamp and the watch on it.
void BM_SameDeviceOnATerminal(benchmark::State& state) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    {
        posix::PosixCommApi comm;
        const fw::PortHandle port = comm.OpenExclusive(ptsname(master));
        const fw::DeviceIdentity noted = comm.NoteDevice(port);
        for (auto _ : state)
            if (!comm.SameDevice(port, noted)) state.SkipWithError("the device changed");
        comm.ForgetDevice(noted);
        comm.CloseHandle(port);
    }
    close(master);
}
BENCHMARK(BM_SameDeviceOnATerminal)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Any other terminal is found through sysfs (a USB adapter's bus and device
// number); /dev/null takes the same walk up its device tree.
void BM_SameDeviceThroughSysfs(benchmark::State& state) {
    struct stat st {};
    if (stat("/dev/null", &st) != 0) {
        state.SkipWithError("no /dev/null");
        return;
    }
    const CString first = posix::DeviceKey(st);
    for (auto _ : state) {
        struct stat now {};
        fstat(STDIN_FILENO, &now);  // the check's own fstat of the open port
        if (posix::DeviceKey(st) != first) state.SkipWithError("the key changed");
    }
    state.SetLabel(first);
}
BENCHMARK(BM_SameDeviceThroughSysfs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
