#pragma once
// Discovery of the pole display's interface under its fixed device path.

#include "framework/types.h"

// The one path the discovery tries. Windows: the device namespace of the
// display's driver; POSIX: a name a udev rule gives the device.
#ifdef _WIN32
inline constexpr const char* kPoleDisplayInterfacePath = "\\\\.\\VKPDX\\";
#else
inline constexpr const char* kPoleDisplayInterfacePath = "/dev/vkpdx";
#endif

constexpr int MAX_INTERFACE_NAMES = 10;

class CEnumPoleDisplayInterfaces {
public:
    CEnumPoleDisplayInterfaces() = default;
    virtual ~CEnumPoleDisplayInterfaces() = default;

    // True when `path` opens for reading and writing, exclusively, or when a
    // live program holds its port lock (then it is not opened); leaves
    // nothing open.
    static bool ProbeDevice(const CString& path);
    // Probes the fixed path and appends it to m_strNames when it answers.
    void Enumerate();

    int m_nCount = 0;
    CString m_strNames[MAX_INTERFACE_NAMES];
};
