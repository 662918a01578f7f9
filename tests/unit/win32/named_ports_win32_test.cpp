// A Windows station's names: COM port patterns over the ports the system
// lists, usb: names resolved to their device's port, and the device
// notifications that wake it.
#include <gtest/gtest.h>

#include <map>

#include "platform/win32/console_timer_host.h"
#include "platform/win32/device_watch.h"
#include "platform/win32/named_ports.h"
#include "platform/win32/serial_ports.h"
#include "tests/fakes/fake_comm.h"

// After device_watch.h, which brings in <windows.h>.
#include <dbt.h>

namespace {

// Two FTDI adapters, one composite CDC device, a built-in port; SERIALCOMM
// adds a port no device has and one in other case.
std::vector<fw::PortCandidate> LineMachine() {
    const std::vector<win32::PortDevice> devices = {
        {"COM12", "USB Serial Port (COM12)", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
         "FTDIBUS\\VID_0403+PID_6001+A600XYZA\\0000", "USB\\VID_0403&PID_6001\\A600XYZ"},
        {"COM4", "USB Serial Port (COM4)", "FTDIBUS\\COMPORT&VID_0403&PID_6001",
         "FTDIBUS\\VID_0403+PID_6001+B7\\0000", "USB\\VID_0403&PID_6001\\B7"},
        {"COM41", "USB Serial Device (COM41)", "USB\\VID_2341&PID_0043&MI_00",
         "USB\\VID_2341&PID_0043&MI_00\\6&2C5E&0&0000", "USB\\VID_2341&PID_0043\\8503"},
        {"COM1", "Communications Port (COM1)", "ACPI\\PNP0501", "ACPI\\PNP0501\\1", ""},
    };
    const std::vector<win32::SerialCommValue> values = {{"\\Device\\Serial1", "COM2"},
                                                        {"\\Device\\VCP9", "com40"}};
    return win32::PortsFromSystem(devices, values, "\\\\.\\VKPDX\\", true);
}

TEST(Win32NamedPorts, APatternMatchesTheListedComPortsInNumberOrderInAnyCase) {
    // COM47 and COM5 are DOS devices no listing has (a link of Wine's);
    // COM4 is both listed and there.
    const std::vector<CString> names =
        win32::PatternCandidates(LineMachine(), {"COM47", "COM4", "COM5"});
    const struct {
        CString pattern;
        std::vector<CString> want;
    } cases[] = {
        {"COM*", {"COM1", "COM2", "COM4", "COM5", "COM12", "com40", "COM41", "COM47"}},
        {"com4?", {"com40", "COM41", "COM47"}},
        {"COM?", {"COM1", "COM2", "COM4", "COM5"}},
        {"C*1", {"COM1", "COM41"}},
        {"*", {"COM1", "COM2", "COM4", "COM5", "COM12", "com40", "COM41", "COM47"}},
        {"COM1?", {"COM12"}},
        {"COM4??", {}},
        {"LPT*", {}},
        {"\\\\.\\VKPDX*", {}},  // the display's interface is no COM port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(fw::MatchPortNames(c.pattern, names), c.want);
    }
}

TEST(Win32NamedPorts, AGlobTakesStarsAndQuestionMarksAndNothingElse) {
    const struct {
        CString pattern, name;
        bool matches;
    } cases[] = {
        {"COM*", "COM", true},
        {"COM*", "com7", true},
        {"COM?", "COM", false},
        {"COM?", "COM10", false},
        {"*7", "COM17", true},
        {"**7*", "COM7", true},
        {"C?M*0", "COM10", true},
        {"C?M*0", "COM101", false},
        {"COM[1]", "COM1", false},
        {"COM[1]", "COM[1]", true},
        {"", "", true},
        {"*", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " " + c.name);
        EXPECT_EQ(fw::PortNameMatchesNoCase(c.pattern, c.name), c.matches);
    }
}

TEST(Win32NamedPorts, AUsbNameHasTwoIdsOfFourHexDigitsAndMayHaveASerial) {
    const struct {
        CString text;
        bool valid;
        CString vendor, product, serial;
    } cases[] = {
        {"usb:0403:6001:A600XYZ", true, "0403", "6001", "A600XYZ"},
        {"USB:0403:AbCd", true, "0403", "abcd", ""},
        {"usb:0403:6001:a b:c", true, "0403", "6001", "a b:c"},  // a serial as reported
        {"usb:403:6001", false, "", "", ""},
        {"usb:0403:60011", false, "", "", ""},
        {"usb:0403:600g", false, "", "", ""},
        {"usb:0403", false, "", "", ""},
        {"usb:0403:6001:", false, "", "", ""},
        {"usb:0403:6001:" + CString(65, 'x'), false, "", "", ""},
        {"usb:0403:6001:tab\there", false, "", "", ""},
        {"COM3", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = fw::ParseUsbPortName(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!parsed) continue;
        EXPECT_EQ(parsed->vendorId, c.vendor);
        EXPECT_EQ(parsed->productId, c.product);
        EXPECT_EQ(parsed->serial, c.serial);
    }
}

TEST(Win32NamedPorts, AUsbNameLeadsToItsDevicesPortOrSaysWhyItCannot) {
    const std::vector<fw::PortCandidate> ports = LineMachine();
    const struct {
        CString name, port, why;
    } cases[] = {
        {"usb:0403:6001:A600XYZ", "COM12", ""},
        {"usb:0403:6001:B7", "COM4", ""},
        {"usb:0403:6001:b7", "", ""},  // the serial as the device reports it
        {"usb:2341:0043", "COM41", ""},
        {"usb:2341:0043:8503", "COM41", ""},
        {"usb:0403:6001:NOTHERE", "", ""},
        {"usb:0403:6001", "",
         "is 2 devices plugged in (COM4, COM12): name one by its serial number, as "
         "usb:0403:6001:SERIAL"},
        {"usb:0403", "",
         "is no usb: name: usb:VID:PID or usb:VID:PID:SERIAL, the ids as four hex digits"},
        {"COM7", "COM7", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fw::UsbPortTarget target = win32::TargetAmong(ports, c.name);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.why, c.why);
    }
    // Two adapters that report one serial number cannot be told apart.
    std::vector<fw::PortCandidate> twins = ports;
    for (fw::PortCandidate& port : twins)
        if (port.path == "COM12") port.serialNumber = "B7";
    const fw::UsbPortTarget target = win32::TargetAmong(twins, "usb:0403:6001:B7");
    EXPECT_EQ(target.port, "");
    EXPECT_EQ(target.why,
              "is 2 devices plugged in (COM4, COM12), with one serial number between them");
}

// The record's port_by_id is the usb: name that finds the device again; a
// port named so keeps the COM port it was on as the record's port.
TEST(Win32NamedPorts, TheStableNameIsTheUsbNameAndAUsbNamedPortTellsItsComPort) {
    const std::vector<fw::PortCandidate> ports = LineMachine();
    const struct {
        CString port, byId, serial, on;
    } cases[] = {
        {"COM12", "usb:0403:6001:A600XYZ", "A600XYZ", ""},
        {"\\\\.\\com12", "usb:0403:6001:A600XYZ", "A600XYZ", ""},
        {"usb:0403:6001:A600XYZ", "usb:0403:6001:A600XYZ", "A600XYZ", "COM12"},
        {"usb:2341:0043", "usb:2341:0043:8503", "8503", "COM41"},
        {"usb:0403:6001:GONE", "usb:0403:6001:GONE", "", ""},
        {"COM1", "", "", ""},
        {"COM2", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const fw::PortStableNames names = win32::StableNamesOf(ports, c.port);
        EXPECT_EQ(names.byId, c.byId);
        EXPECT_EQ(names.usbSerial, c.serial);
        EXPECT_EQ(names.port, c.on);
    }
}

// Only a COM port's arrival or completed removal wakes the station.
TEST(Win32DeviceWatch, OnlyAComPortComingOrGoingIsWord) {
    const GUID comPort = {
        0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
    const GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    DEV_BROADCAST_DEVICEINTERFACE_W port{};
    port.dbcc_size = sizeof port;
    port.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    port.dbcc_classguid = comPort;
    DEV_BROADCAST_DEVICEINTERFACE_W other = port;
    other.dbcc_classguid = hid;
    DEV_BROADCAST_PORT_W dosPort{};
    dosPort.dbcp_size = sizeof dosPort;
    dosPort.dbcp_devicetype = DBT_DEVTYP_PORT;
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof volume;
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;
    const struct {
        const char* what;
        WPARAM event;
        const void* header;
        bool word;
    } cases[] = {
        {"port arrival", DBT_DEVICEARRIVAL, &port, true},
        {"port removal", DBT_DEVICEREMOVECOMPLETE, &port, true},
        {"removal asked", DBT_DEVICEQUERYREMOVE, &port, false},
        {"nodes changed", DBT_DEVNODES_CHANGED, nullptr, false},
        {"other interface", DBT_DEVICEARRIVAL, &other, false},
        {"DOS port", DBT_DEVICEARRIVAL, &dosPort, true},
        {"volume", DBT_DEVICEARRIVAL, &volume, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(win32::IsPortChange(c.event, c.header), c.word);
    }
}

}  // namespace

namespace {

// The watch's own window takes word of a COM port and wakes the host's wait;
// other word changes nothing. Where the system gives no notification the
// watch looks every quarter of a second instead.
TEST(Win32DeviceWatch, TheWindowsWordOfAPortWakesTheHost) {
    win32::ConsoleTimerHost host;
    win32::Win32DeviceWatch watch;
    if (!watch.Notify(host)) {
        EXPECT_EQ(watch.PollIntervalNs(), 250'000'000u);
        EXPECT_FALSE(watch.TakeEvents());
        return;
    }
    const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"FlashlynDeviceWatch", nullptr);
    ASSERT_NE(window, nullptr);
    const GUID comPort = {
        0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
    DEV_BROADCAST_DEVICEINTERFACE_W port{};
    port.dbcc_size = sizeof port;
    port.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    port.dbcc_classguid = comPort;
    DEV_BROADCAST_HDR volume{};
    volume.dbch_size = sizeof volume;
    volume.dbch_devicetype = DBT_DEVTYP_VOLUME;

    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    EXPECT_FALSE(watch.TakeEvents());
    SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&port));
    // Woken at once, far before its deadline: the word is there to take.
    const std::uint64_t deadline = host.NowNs() + 60'000'000'000u;
    EXPECT_FALSE(host.WaitUntil(deadline));
    EXPECT_LT(host.NowNs(), deadline);
    EXPECT_TRUE(watch.TakeEvents());
    EXPECT_FALSE(watch.TakeEvents()) << "taken once";
}

}  // namespace

namespace {

// A usb: name opens and locks the COM port its device is on at that moment;
// its lock is given up on the port it was taken on, after the device moved.
TEST(Win32UsbNamedComm, AUsbNameOpensAndLocksThePortOfItsDeviceNow) {
    fake::VirtualClock clock;
    fake::FakeComm system(&clock);
    system.devices = {"COM4", "COM7"};
    std::map<CString, fw::UsbPortTarget> plugged = {{"usb:0403:6001:B7", {"COM4", ""}}};
    win32::UsbNamedComm comm(system, [&](const CString& name) {
        const auto it = plugged.find(name);
        return it == plugged.end() ? fw::UsbPortTarget() : it->second;
    });

    const fw::PortHandle port = comm.OpenExclusive("usb:0403:6001:B7");
    ASSERT_NE(port, fw::kInvalidPort);
    EXPECT_EQ(system.events.back().name, "COM4");
    comm.CloseHandle(port);
    ASSERT_EQ(comm.LockPort("usb:0403:6001:B7"), fw::PortLock::Held);
    EXPECT_TRUE(system.locked.count("COM4"));
    EXPECT_TRUE(comm.PortLockTaken("usb:0403:6001:B7"));
    // Plugged into another socket: the lock taken on COM4 goes, COM7 keeps none.
    plugged["usb:0403:6001:B7"] = {"COM7", ""};
    comm.UnlockPort("usb:0403:6001:B7");
    EXPECT_TRUE(system.locked.empty());
    // A COM port's own name goes as it is.
    ASSERT_NE(comm.OpenExclusive("COM7"), fw::kInvalidPort);
    EXPECT_EQ(system.events.back().name, "COM7");
}

TEST(Win32UsbNamedComm, AUsbNameThatLeadsToNoPortFailsWithItsReasonAndTouchesNothing) {
    fake::VirtualClock clock;
    fake::FakeComm system(&clock);
    system.devices = {"COM4"};
    const struct {
        fw::UsbPortTarget target;
        fw::OpenFailure::Kind kind;
        CString text;
    } cases[] = {
        {{"", ""}, fw::OpenFailure::Kind::System, "no USB device of these ids is plugged in"},
        {{"", "is 2 devices plugged in (COM4, COM12)"},
         fw::OpenFailure::Kind::NotAPort,
         "is 2 devices plugged in (COM4, COM12)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        win32::UsbNamedComm comm(system, [&](const CString&) { return c.target; });
        EXPECT_EQ(comm.OpenExclusive("usb:0403:6001"), fw::kInvalidPort);
        EXPECT_EQ(comm.LastOpenFailure().kind, c.kind);
        EXPECT_EQ(comm.LastOpenFailure().text, c.text);
        EXPECT_EQ(comm.LockPort("usb:0403:6001"), fw::PortLock::InUse);
        EXPECT_EQ(comm.LastOpenFailure().text, c.text);
        EXPECT_FALSE(comm.PortLockTaken("usb:0403:6001"));
        comm.UnlockPort("usb:0403:6001");
    }
    EXPECT_TRUE(system.events.empty());
    EXPECT_TRUE(system.lockEvents.empty());
}

}  // namespace
