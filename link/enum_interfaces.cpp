#include "link/enum_interfaces.h"

#include "framework/comm.h"

bool CEnumPoleDisplayInterfaces::ProbeDevice(const CString& path) {
    fw::ICommApi& comm = fw::CommApi();
    const fw::PortHandle handle = comm.OpenExclusive(path);
    if (handle == fw::kInvalidPort) return false;
    comm.CloseHandle(handle);
    return true;
}

void CEnumPoleDisplayInterfaces::Enumerate() {
    const CString path = kPoleDisplayInterfacePath;
    if (ProbeDevice(path) && m_nCount < MAX_INTERFACE_NAMES) m_strNames[m_nCount++] = path;
}
