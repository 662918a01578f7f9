#include "link/enum_interfaces.h"

#include "framework/comm.h"

bool CEnumPoleDisplayInterfaces::ProbeDevice(const CString& path) {
    fw::ICommApi& comm = fw::CommApi();
    // A download of another program opens the device anew for each write
    // cycle: an open here between two of them can make its next one fail.
    // The lock it holds tells that the device is there.
    if (comm.PortLockTaken(path)) return true;
    const fw::PortHandle handle = comm.OpenExclusive(path);
    if (handle == fw::kInvalidPort) return false;
    comm.CloseHandle(handle);
    return true;
}

void CEnumPoleDisplayInterfaces::Enumerate() {
    const CString path = kPoleDisplayInterfacePath;
    if (ProbeDevice(path) && m_nCount < MAX_INTERFACE_NAMES) m_strNames[m_nCount++] = path;
}
