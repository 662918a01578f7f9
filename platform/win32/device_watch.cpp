#include "platform/win32/device_watch.h"

#include "platform/win32/wide_names.h"
#include "platform/win32/win32.h"

namespace win32 {

namespace {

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

}  // namespace

bool PolledDeviceWatch::Exists(const CString& path) {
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
