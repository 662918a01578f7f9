#include "platform/win32/device_watch.h"

#include <dbt.h>

#include "framework/timer_loop.h"
#include "platform/win32/console_timer_host.h"
#include "platform/win32/wide_names.h"

namespace win32 {

namespace {

// The interface every COM port driver registers (GUID_DEVINTERFACE_COMPORT).
const GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// With word of arrivals, a look this often still finds a port whose driver
// registers no COM port interface, and so tells nothing.
constexpr std::uint64_t kNotifiedLookNs = 2'000'000'000;
constexpr std::uint64_t kPollNs = 250'000'000;

// "COM3", or "\\.\COM12": the DOS device name; empty for other paths.
CString DosDeviceName(const CString& path) {
    CString name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
    if (name.size() < 4) return CString();
    if ((name[0] != 'C' && name[0] != 'c') || (name[1] != 'O' && name[1] != 'o') ||
        (name[2] != 'M' && name[2] != 'm'))
        return CString();
    for (std::size_t i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return CString();
    return name;
}

LRESULT CALLBACK WatchWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_DEVICECHANGE) {
        auto* watch = reinterpret_cast<Win32DeviceWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (watch && IsPortChange(wParam, reinterpret_cast<const void*>(lParam))) watch->Tell();
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI PumpThread(LPVOID self) {
    static_cast<Win32DeviceWatch*>(self)->Pump();
    return 0;
}

// Wine answers to a function of its own in ntdll.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

bool IsPortChange(WPARAM event, const void* header) {
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || header == nullptr)
        return false;
    const auto* hdr = static_cast<const DEV_BROADCAST_HDR*>(header);
    if (hdr->dbch_devicetype == DBT_DEVTYP_PORT) return true;
    if (hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        hdr->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) - sizeof(wchar_t))
        return false;
    const auto* iface = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    return IsEqualGUID(iface->dbcc_classguid, kComPortInterface) != FALSE;
}

Win32DeviceWatch::~Win32DeviceWatch() {
    if (m_thread) {
        PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_thread, 5000);
        CloseHandle(m_thread);
    }
    if (m_host && m_wake) m_host->RemoveWakeEvent(m_wake);
    if (m_wake) CloseHandle(m_wake);
    if (m_ready) CloseHandle(m_ready);
}

bool Win32DeviceWatch::Notify(ConsoleTimerHost& host) {
    if (m_asked) return m_registered;
    m_asked = true;
    m_underWine = UnderWine();
    // Auto-reset: a wait that took the signal wakes once, and the word stays
    // in m_news for TakeEvents; another wait on the host does not spin on it.
    m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_wake || !m_ready) return false;
    m_thread = CreateThread(nullptr, 0, PumpThread, this, 0, &m_threadId);
    if (!m_thread) return false;
    WaitForSingleObject(m_ready, INFINITE);
    if (m_registered) {
        m_host = &host;
        host.AddWakeEvent(m_wake);
    }
    return m_registered;
}

void Win32DeviceWatch::Pump() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WatchWindow;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"FlashlynDeviceWatch";
    HWND window = nullptr;
    HDEVNOTIFY notify = nullptr;
    if (RegisterClassW(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, instance, this);
    if (window) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kComPortInterface;
        notify = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    m_registered = notify != nullptr;
    // The queue is made before the ready: the quit posted later is not lost.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    SetEvent(m_ready);
    if (m_registered)
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    if (notify) UnregisterDeviceNotification(notify);
    if (window) DestroyWindow(window);
}

void Win32DeviceWatch::Tell() {
    InterlockedExchange(&m_news, 1);
    SetEvent(m_wake);
}

bool Win32DeviceWatch::TakeEvents() {
    if (!m_wake) return false;
    ResetEvent(m_wake);
    return InterlockedExchange(&m_news, 0) != 0;
}

std::uint64_t Win32DeviceWatch::PollIntervalNs() const {
    return m_registered && !m_underWine ? kNotifiedLookNs : kPollNs;
}

bool Win32DeviceWatch::Exists(const CString& named) {
    CString path = named;
    if (m_resolve && fw::IsUsbPortName(named)) {
        const fw::UsbPortTarget target = m_resolve(named);
        // A name that leads to no one port is there: its open says why.
        if (!target.why.empty()) return true;
        if (target.port.empty()) return false;
        path = target.port;
    }
    const CString dos = DosDeviceName(path);
    if (!dos.empty()) {
        char target[512];
        return QueryDosDeviceA(dos.c_str(), target, sizeof target) != 0;
    }
    // No access asked: a device held open by another program still counts.
    const HANDLE h = CreateFileNamed(NameCoding::Utf8, path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

}  // namespace win32
