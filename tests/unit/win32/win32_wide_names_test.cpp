// flashlyn-cli's names on Windows: UTF-8 inside, UTF-16 to the W calls, so
// that folders, command sets and logs named in any script are found, read
// and written; the ports of the system as SetupAPI and the registry tell them.
#include "platform/win32/win32.h"
// (windows.h first: the test headers below pull in the framework.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/port_lock.h"
#include "platform/win32/serial_ports.h"
#include "platform/win32/wide_names.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_log_files.h"
#include "tests/unit/support/command_set_folder.h"

namespace {

// "папка" and "固件_V1.C1F" ("folder", "firmware") in UTF-8.
const CString kFolder = "\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";
const CString kSet = "\xE5\x9B\xBA\xE4\xBB\xB6_V1.C1F";
// An Intel HEX file of 14 + 12 = 26 characters. The array also holds the closing NUL, hence the
// sizeof kSmallSet - 1 wherever the file's length is meant.
const char kSmallSet[] = ":0100000000FF\n:00000001FF\n";

std::wstring Current() {
    wchar_t buffer[MAX_PATH];
    // On success the count leaves out the terminating NUL, so it is the length of the string
    // itself.
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, buffer);
    return std::wstring(buffer, length);
}

// The bytes of the file of UTF-8 name `path`, opened by its UTF-16 name.
std::string ReadWide(const CString& path) {
    const HANDLE file = ::CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    // A text of its own keeps a file that is absent under this name apart from one that is there
    // but empty.
    if (file == INVALID_HANDLE_VALUE) return "(does not open)";
    char buffer[256];
    DWORD got = 0;
    ::ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    ::CloseHandle(file);
    // ReadFile adds no NUL, so the length has to come from got. At most the first 256 bytes are
    // returned, enough for the short logs compared here.
    return std::string(buffer, got);
}

TEST(Win32WideNames, CommandSetsInAFolderNamedInCyrillicAreFoundAndRead) {
    cmdset_test::WorkingFolder folder;
    // Taken before the test moves into the Cyrillic folder; the absolute search pattern and the
    // last comparison both build on it.
    const CString base = win32::Utf8(Current());
    ASSERT_TRUE(::CreateDirectoryW(win32::Wide(kFolder).c_str(), nullptr));
    // The file is made by a direct system call, so a coding mistake in Win32FileApi cannot hide by
    // being made both when writing and when reading. Share mode 0 shuts out other opens until the
    // handle is closed below.
    const HANDLE file = ::CreateFileW(win32::Wide(kFolder + "\\" + kSet).c_str(), GENERIC_WRITE, 0,
                                      nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, kSmallSet, sizeof kSmallSet - 1, &written, nullptr);
    ::CloseHandle(file);

    win32::Win32FileApi files(win32::NameCoding::Utf8);
    const std::unique_ptr<fw::IFileSearch> search =
        files.FindFile(base + "\\" + kFolder + "\\*.C1F");
    ASSERT_NE(search, nullptr);
    // False says that no further match follows, not that there was none: the first match is loaded
    // by this call and its name can be read afterwards.
    EXPECT_FALSE(search->FindNextFile());
    EXPECT_EQ(search->GetFileName(), kSet);

    const std::unique_ptr<fw::IReadFile> read = files.OpenForRead(kFolder + "\\" + kSet);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Size(), static_cast<std::int64_t>(sizeof kSmallSet - 1));

    // From here on the current directory itself has a Cyrillic name, which GetCurrentDirectory
    // must hand back as UTF-8.
    ASSERT_TRUE(::SetCurrentDirectoryW(win32::Wide(kFolder).c_str()));
    CString directory;
    ASSERT_TRUE(files.GetCurrentDirectory(directory));
    EXPECT_EQ(directory, base + "\\" + kFolder);
}

TEST(Win32WideNames, ALogNamedInChineseIsWrittenUnderThatName) {
    cmdset_test::WorkingFolder folder;
    // "日志.jsonl" ("log").
    const CString name = "\xE6\x97\xA5\xE5\xBF\x97.jsonl";
    win32::Win32LogFiles logs;
    CString whole;
    std::string why;
    // Prepare comes first because it fills in the full path that Append is given.
    ASSERT_TRUE(logs.Prepare(name, whole, why)) << why;
    EXPECT_EQ(whole, win32::Utf8(Current()) + "\\" + name);
    ASSERT_TRUE(logs.Append(whole, "{\"result\":\"completed\"}\n", why)) << why;
    // Read back through the wide call by its relative name: a log created under wrongly decoded
    // characters would give "(does not open)". The single newline also shows that the bytes are
    // written without line end translation.
    EXPECT_EQ(ReadWide(name), "{\"result\":\"completed\"}\n");
}

// The dialog locks a port under its ANSI name, flashlyn-cli under its UTF-8
// one: both reach the same mutex.
TEST(Win32WideNames, APortLockedUnderItsAnsiNameIsInUseUnderItsUtf8Name) {
    // The e-acute makes the two spellings differ as bytes: it is C3 A9 in UTF-8, but the one byte
    // E9 in code page 1252, for example. The process id keeps test runs at the same time from
    // meeting on one mutex.
    const std::wstring wide = L"Port\u00E9" + std::to_wstring(::GetCurrentProcessId());
    char ansi[64] = {};
    BOOL lossy = FALSE;
    ::WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy);
    // With a substitute character in its place the ANSI name would stand for another port, and the
    // two locks would have nothing to share.
    if (lossy) GTEST_SKIP() << "the ANSI code page has no e-acute";
    win32::PortMutexes dialog(win32::NameCoding::Ansi), cli(win32::NameCoding::Utf8);
    fw::OpenFailure failure;
    ASSERT_EQ(dialog.Lock(ansi, failure), fw::PortLock::Held);
    // Asked before the attempt to lock, while dialog is the holder; Taken must see the mutex
    // through the other coding.
    EXPECT_TRUE(cli.Taken(win32::Utf8(wide)));
    EXPECT_EQ(cli.Lock(win32::Utf8(wide), failure), fw::PortLock::InUse);
    dialog.Unlock(ansi);
    EXPECT_EQ(cli.Lock(win32::Utf8(wide), failure), fw::PortLock::Held);
    cli.Unlock(win32::Utf8(wide));
}

// One string per port lets a single comparison cover order, count and fields. Empty fields stay
// visible: "COM1|serial|:||" has neither ids nor a serial number.
std::vector<CString> Rows(const std::vector<fw::PortCandidate>& ports) {
    std::vector<CString> rows;
    for (const fw::PortCandidate& p : ports)
        rows.push_back(p.path + "|" + p.kind + "|" + p.usbVendorId + ":" + p.usbProductId + "|" +
                       p.serialNumber + "|" + p.description);
    return rows;
}

// Both sources merge into one list by port number, 1, 4, 12, 47, behind the display. A name found
// in both appears once with the device's data, and com1 is dropped as a repeat of COM1 despite its
// case.
TEST(Win32SerialPorts, DevicesWithTheirIdsThenPortsOnlyTheRegistryNames) {
    // COM4 has an empty description, so the registry's value name fills in, and its serial number
    // comes from the parent because its own instance part holds ampersands.
    const std::vector<win32::PortDevice> devices = {
        {"COM12", "USB Serial Port (COM12)", "USB\\VID_0403&PID_6001&REV_0600",
         "USB\\VID_0403&PID_6001\\A600XYZ", "USB\\ROOT_HUB20\\4&1&0"},
        {"COM1", "Communications Port (COM1)", "ACPI\\PNP0501", "ACPI\\PNP0501\\1", ""},
        {"COM4", "", "USB\\VID_2341&PID_0043&MI_00", "USB\\VID_2341&PID_0043&MI_00\\6&2&0&0000",
         "USB\\VID_2341&PID_0043\\8573531"},
        {"com1", "a second device of one port name", "", "ROOT\\PORTS\\0000", ""},
    };
    // COM47 has no device above, so it is listed as plain serial, without ids.
    const std::vector<win32::SerialCommValue> values = {
        {"\\Device\\VCP0", "COM12"},
        {"\\Device\\USBSER000", "COM4"},
        {"\\Device\\Serial5", "COM47"},
    };
    EXPECT_EQ(Rows(win32::PortsFromSystem(devices, values, "\\\\.\\VKPDX\\", true)),
              (std::vector<CString>{
                  "\\\\.\\VKPDX\\|display|:||the display's interface",
                  "COM1|serial|:||Communications Port (COM1)",
                  "COM4|usb|2341:0043|8573531|\\Device\\USBSER000",
                  "COM12|usb|0403:6001|A600XYZ|USB Serial Port (COM12)",
                  "COM47|serial|:||\\Device\\Serial5",
              }));
}

}  // namespace
