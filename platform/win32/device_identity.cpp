#include "platform/win32/device_identity.h"

#include <string>

#include "framework/text.h"
#include "platform/win32/wide_names.h"

// After win32.h, which brings in <windows.h>.
#include <cfgmgr32.h>
#include <setupapi.h>
#include <winternl.h>

namespace win32 {

namespace {

// The system's calls, found at run time: Flashlyn.exe imports nothing beyond
// the DLLs it always did (see the import checks of tests/e2e/gui), and every
// one of these is there from Windows XP on. SetupAPI is loaded at the first
// use; a call that cannot be found leaves its part out.
struct SystemCalls {
    NTSTATUS(NTAPI* queryObject)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG) = nullptr;
    NTSTATUS(NTAPI* queryFile)
    (HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS) = nullptr;
    HDEVINFO(WINAPI* classDevs)(const GUID*, PCWSTR, HWND, DWORD) = nullptr;
    BOOL(WINAPI* enumDevice)(HDEVINFO, DWORD, PSP_DEVINFO_DATA) = nullptr;
    BOOL(WINAPI* instanceId)(HDEVINFO, PSP_DEVINFO_DATA, PWSTR, DWORD, PDWORD) = nullptr;
    HKEY(WINAPI* devRegKey)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM) = nullptr;
    BOOL(WINAPI* destroyList)(HDEVINFO) = nullptr;
    CONFIGRET(WINAPI* locate)(PDEVINST, DEVINSTID_W, ULONG) = nullptr;
    CONFIGRET(WINAPI* property)(DEVINST, ULONG, PULONG, PVOID, PULONG, ULONG) = nullptr;
    CONFIGRET(WINAPI* openKey)(DEVINST, REGSAM, ULONG, REGDISPOSITION, PHKEY, ULONG) = nullptr;

    bool HasEnumeration() const {
        return classDevs && enumDevice && instanceId && devRegKey && destroyList;
    }
    bool HasDevnodes() const { return locate && property && openKey; }
};

template <typename Fn>
void Find(HMODULE module, const char* name, Fn& fn) {
    fn = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
                : nullptr;
}

const SystemCalls& Sys() {
    static const SystemCalls calls = [] {
        SystemCalls c;
        const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
        Find(ntdll, "NtQueryObject", c.queryObject);
        Find(ntdll, "NtQueryInformationFile", c.queryFile);
        // setupapi.dll has the CfgMgr32 calls too, XP's only home of them.
        const HMODULE setupapi = ::LoadLibraryA("setupapi.dll");
        Find(setupapi, "SetupDiGetClassDevsW", c.classDevs);
        Find(setupapi, "SetupDiEnumDeviceInfo", c.enumDevice);
        Find(setupapi, "SetupDiGetDeviceInstanceIdW", c.instanceId);
        Find(setupapi, "SetupDiOpenDevRegKey", c.devRegKey);
        Find(setupapi, "SetupDiDestroyDeviceInfoList", c.destroyList);
        Find(setupapi, "CM_Locate_DevNodeW", c.locate);
        Find(setupapi, "CM_Get_DevNode_Registry_PropertyW", c.property);
        Find(setupapi, "CM_Open_DevNode_Key", c.openKey);
        return c;
    }();
    return calls;
}

// The Ports class, and the interface of COM ports some drivers of other
// classes (modems) register (as serial_ports.cpp lists them).
const GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kComPortInterface = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// A REG_SZ value of an open key; empty when it does not read.
CString TextValue(HKEY key, const wchar_t* name) {
    wchar_t text[256] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return CString();
    return Utf8(text);  // null-ended: the buffer is one longer than what was read
}

// The instance ID of the present device of `guid`'s set whose "PortName" is `port`.
CString FindPortDevice(const GUID& guid, DWORD flags, const CString& port) {
    const SystemCalls& sys = Sys();
    const HDEVINFO set = sys.classDevs(&guid, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE) return CString();
    CString found;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; found.empty() && i < 4096 && sys.enumDevice(set, i, &info); ++i) {
        const HKEY key = sys.devRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == INVALID_HANDLE_VALUE) continue;
        const bool named = fw::EqualNoCase(TextValue(key, L"PortName"), port);
        ::RegCloseKey(key);
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (named && sys.instanceId(set, &info, id, MAX_DEVICE_ID_LEN, nullptr)) found = Utf8(id);
    }
    sys.destroyList(set);
    return found;
}

constexpr char kDeviceTag[] = "device=";

// The port's name without the device namespace: \\.\COM3 is COM3.
CString DosName(const CString& port) {
    return port.rfind("\\\\.\\", 0) == 0 ? port.substr(4) : port;
}

// The name of the handle's object; empty when the system tells none (an
// unnamed object, or no handle).
CString ObjectName(HANDLE handle) {
    if (!Sys().queryObject) return CString();
    // OBJECT_NAME_INFORMATION: a UNICODE_STRING, its text behind it.
    alignas(UNICODE_STRING) unsigned char buffer[sizeof(UNICODE_STRING) + 1024];
    ULONG length = 0;
    if (!NT_SUCCESS(
            Sys().queryObject(handle, ObjectNameInformation, buffer, sizeof buffer, &length)))
        return CString();
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    if (name->Buffer == nullptr || name->Length == 0) return CString();
    return Utf8(std::wstring_view(name->Buffer, name->Length / sizeof(wchar_t)));
}

// The file index the handle's driver gives; empty when it gives none, as
// the serial drivers of Windows do not.
CString FileIndex(HANDLE handle) {
    if (!Sys().queryFile) return CString();
    LARGE_INTEGER index{};  // FILE_INTERNAL_INFORMATION
    IO_STATUS_BLOCK status{};
    if (!NT_SUCCESS(
            Sys().queryFile(handle, &status, &index, sizeof index, FileInternalInformation)) ||
        status.Information < sizeof index)
        return CString();
    return std::to_string(static_cast<unsigned long long>(index.QuadPart));
}

// The devnode's own parts; empty when it is not present.
CString DevnodeParts(const CString& instanceId) {
    if (!Sys().HasDevnodes()) return CString();
    std::wstring id = Wide(instanceId);
    DEVINST device = 0;
    if (Sys().locate(&device, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return CString();
    CString parts = kDeviceTag + instanceId + "\n";

    wchar_t pdo[256] = {};
    ULONG type = 0;
    ULONG size = sizeof pdo - sizeof(wchar_t);
    if (Sys().property(device, CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, &type, pdo, &size, 0) ==
            CR_SUCCESS &&
        type == REG_SZ)
        parts += "pdo=" + Utf8(pdo) + "\n";

    HKEY key = nullptr;
    if (Sys().openKey(device, KEY_QUERY_VALUE, 0, RegDisposition_OpenExisting, &key,
                      CM_REGISTRY_HARDWARE) == CR_SUCCESS) {
        const CString port = TextValue(key, L"PortName");
        if (!port.empty()) parts += "port=" + port + "\n";
        ::RegCloseKey(key);
    }
    return parts;
}

}  // namespace

CString PortInstanceId(const CString& port) {
    const CString name = DosName(port);
    if (!fw::BeginsNoCase(name, "COM") || !Sys().HasEnumeration()) return CString();
    const CString id = FindPortDevice(kPortsClass, DIGCF_PRESENT, name);
    return id.empty()
               ? FindPortDevice(kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE, name)
               : id;
}

CString DeviceKeyOf(HANDLE handle, const CString& instanceId) {
    CString key = instanceId.empty() ? CString() : DevnodeParts(instanceId);
    const CString object = ObjectName(handle);
    if (!object.empty()) key += "object=" + object + "\n";
    const CString file = FileIndex(handle);
    if (!file.empty()) key += "file=" + file + "\n";
    return key;
}

CString InstanceIdOfKey(const CString& key) {
    if (key.rfind(kDeviceTag, 0) != 0) return CString();
    const std::size_t end = key.find('\n');
    return key.substr(sizeof kDeviceTag - 1, end - (sizeof kDeviceTag - 1));
}

}  // namespace win32
