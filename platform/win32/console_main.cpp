// flashlyn-cli.exe: the download from a Windows console, with the Win32
// ports and files and the same timers as on POSIX. Names are UTF-8 inside:
// the command line and the environment come in UTF-16 and are converted, and
// every file, folder, log and port name goes to the W calls. A console shows
// the text through WriteConsoleW, whatever its code page; a file or a pipe
// takes the UTF-8 bytes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli/base/port_names.h"
#include "cli/run/run_cli.h"
#include "platform/unlock_file.h"
#include "platform/win32/console_timer_host.h"
#include "platform/win32/device_watch.h"
#include "platform/win32/named_ports.h"
#include "platform/win32/port_lock.h"
#include "platform/win32/scan_input.h"
#include "platform/win32/serial_ports.h"
#include "platform/win32/wide_names.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_comm.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_log_files.h"
#include "unlock_text.h"
#ifdef FLASHLYN_SERVE
#include "cli/web/station_service.h"
#include "platform/win32/web_server.h"
#endif

namespace {

bool IsConsole(DWORD stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream), &mode) != FALSE;
}

// The width of standard error's console, where the progress is drawn.
int ConsoleWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// Windows 10 and later move the cursor and show colours on escape sequences
// once asked to; older consoles cannot, and show one line per port change
// instead, without colour.
bool EnableEscapes(DWORD stream) {
    constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    const HANDLE handle = GetStdHandle(stream);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) return false;
    return (mode & kVirtualTerminal) != 0 || SetConsoleMode(handle, mode | kVirtualTerminal) != 0;
}

// To the console as UTF-16 when the handle is one; otherwise the bytes.
cli::TextSink ConsoleOr(DWORD which, cli::TextSink bytes) {
    return [which, bytes](const std::string& text) {
        if (!win32::WriteConsoleUtf8(GetStdHandle(which), text)) bytes(text);
    };
}

// The unlock text from its file, when the system has one, into `platform`
// for the run; `setting` keeps the bytes and wipes them at its end.
void UseUnlockFile(cli::Platform& platform, unlock::UnlockSetting& setting) {
    unlock::LoadUnlockSetting(platform.getEnv(unlock::kUnlockFileVariable), setting);
    if (setting.source == unlock::UnlockSetting::Source::Refused) {
        platform.unlockRefusal = setting.why;
    } else if (setting.source == unlock::UnlockSetting::Source::File) {
        platform.unlockText = setting.text.data();
        platform.unlockFile = setting.path;
        platform.unlockIsPlaceholder = std::equal(setting.text.begin(), setting.text.end(),
                                                  std::begin(flashlyn_build::kUnlockPlaceholder));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(win32::Utf8(argv[i]));

    win32::Win32CommApi systemComm(win32::NameCoding::Utf8);
    win32::RegistrySerialPorts ports(systemComm);
    // Patterns of COM ports, and usb: names resolved to the port of their
    // device each time they are used.
    win32::NamedPorts named([&ports] { return ports.List(CString()); }, win32::PresentComPorts);
    const auto resolve = [&named](const CString& name) { return named.Resolve(name); };
    win32::UsbNamedComm comm(systemComm, resolve);
    win32::Win32FileApi files(win32::NameCoding::Utf8);
    win32::Win32LogFiles logFiles;
    win32::ConsoleTimerHost timers;

    cli::Platform platform;
    platform.comm = &comm;
    platform.files = &files;
    platform.timers = &timers;
    platform.changeDirectory = [](const CString& dir, std::string& why) {
        if (SetCurrentDirectoryW(win32::Wide(dir).c_str())) return true;
        why = win32::SystemText(GetLastError());
        return false;
    };
    platform.outputIsTerminal = IsConsole(STD_OUTPUT_HANDLE);
    platform.errorIsTerminal = IsConsole(STD_ERROR_HANDLE);
    platform.terminalWidth = ConsoleWidth;
    platform.armInterrupt = [&timers] { timers.ArmInterrupt(); };
    platform.interruptStatus = [] { return win32::ConsoleTimerHost::InterruptStatus(); };
    // Word of COM ports from the system wakes a station; without it, it looks.
    win32::Win32DeviceWatch deviceWatch(resolve, &timers);
    platform.ports = &ports;
    platform.portStableNames = [&named](const std::vector<CString>& names) {
        return named.StableNames(names);
    };
    platform.usbIdsOf = [&ports, resolve](const CString& port) {
        const fw::UsbPortTarget target = resolve(port);
        return target.port.empty() ? fw::UsbIds() : ports.UsbIdsOf(target.port);
    };
    platform.expandPort = [&named](const CString& port) {
        return cli::IsPortPattern(port) ? named.Expand(port) : std::vector<CString>{port};
    };
    platform.deviceWatch = &deviceWatch;
    const bool errorEscapes = platform.errorIsTerminal && EnableEscapes(STD_ERROR_HANDLE);
    const bool outputEscapes = platform.outputIsTerminal && EnableEscapes(STD_OUTPUT_HANDLE);
    platform.terminalHasCursorControl = errorEscapes;
    // Colour on a console only where it takes escape sequences.
    platform.terminalHasColour = (!platform.errorIsTerminal || errorEscapes) &&
                                 (!platform.outputIsTerminal || outputEscapes);
    platform.getEnv = [](const char* name) -> const char* {
        static std::map<std::string, std::string> values;  // kept for the pointers given out
        const wchar_t* value = _wgetenv(win32::Wide(name).c_str());
        if (value == nullptr) return nullptr;
        return (values[name] = win32::Utf8(value)).c_str();
    };
    platform.pathListSeparator = ';';
    // One name for every spelling of a port (COM3, com3, \\.\COM3), as its lock has;
    // a usb: name's is the port's it leads to now.
    platform.portIdentity = [resolve](const CString& name) {
        const fw::UsbPortTarget target = resolve(name);
        return win32::PortLockName(target.port.empty() ? name : target.port);
    };
    platform.hostName = [] {
        wchar_t name[256] = {};
        DWORD size = 256;
        if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return std::string();
        return win32::Utf8(std::wstring_view(name, size));
    };
    platform.randomBytes = [](std::uint8_t* bytes, std::size_t size) {
        // RtlGenRandom, which advapi32 exports under this name on every Windows the
        // program runs on; looked up at run time, as it is in no import library.
        using GenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
        static const GenRandom generate = [] {
            const HMODULE advapi = LoadLibraryW(L"advapi32.dll");
            return advapi ? reinterpret_cast<GenRandom>(
                                reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")))
                          : nullptr;
        }();
        return generate != nullptr && generate(bytes, static_cast<ULONG>(size)) != FALSE;
    };
    platform.wallClockMs = [] {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
        // 100 ns ticks since 1601-01-01; 11644473600 s from there to 1970.
        return static_cast<std::int64_t>(ticks / 10000) - std::int64_t{11644473600} * 1000;
    };

    platform.openScanInput = [&timers](const CString& port, std::string& why) {
        return win32::OpenScanInput(port, &timers, why);
    };

    platform.logFiles = &logFiles;
    platform.outputKept = cli::StandardOutputKept;
    platform.out = ConsoleOr(STD_OUTPUT_HANDLE, cli::StandardOutput());
    platform.err = ConsoleOr(STD_ERROR_HANDLE, cli::StandardError());
#ifdef FLASHLYN_SERVE
    platform.serve = [&platform](const cli::ServeSettings& settings, std::string& why) {
        return cli::ServeStation(
            settings, platform.wallClockMs,
            [](const std::string& host, bool v6, int port, bool& badAddress, std::string& reason) {
                return win32::ListenForWeb(host, v6, port, badAddress, reason);
            },
            why);
    };
#endif

    unlock::UnlockSetting unlockSetting;
    UseUnlockFile(platform, unlockSetting);
    platform.privateFileProblem = unlock::PrivateFileProblem;

    return cli::RunCli(args, platform);
}
