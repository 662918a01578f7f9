// Drives the Win32 port through the link's own open and set-up against the
// serial ports the test script maps to pseudo-terminals: COM5 (line set-up),
// com5 (none: the test is on the first character as typed), COM12 (opens
// only through the device namespace) and COM99 (absent). Every port gets
// the payload for its name; the script checks what arrived. One line per
// check: "ok: ..." or "FAIL: ...".
#include <cstdio>
#include <vector>

#include "framework/comm.h"
#include "link/comm_proc.h"
#include "platform/win32/win32_comm.h"

namespace {

int g_failures = 0;

void Check(bool good, const char* what, const CString& name) {
    std::printf("%s: %s %s\n", good ? "ok" : "FAIL", what, name.c_str());
    if (!good) ++g_failures;
}

// Every byte value, so that nothing is translated on the way, then the name.
std::vector<std::uint8_t> Payload(const CString& name) {
    std::vector<std::uint8_t> bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back('\n');
    return bytes;
}

// One write cycle as a transfer makes it.
void Cycle(fw::ICommApi& comm, const CString& name, bool present) {
    CCommProc proc;
    const bool opened = proc.OpenPort(name, PORT_BAUD_RATE) == PORT_OPEN;
    Check(opened == present, present ? "opens" : "does not open", name);
    if (!opened) return;

    if (name[0] == 'C') {
        fw::CommState state;
        const bool read = comm.GetCommState(proc.m_hComm, state);
        Check(read && state.ByteSize == 8 && state.Parity == fw::kNoParity &&
                  state.StopBits == fw::kOneStopBit &&
                  (state.Flags & fw::kCommFlagOutxCtsFlow) == 0,
              "line set to 8N1 without CTS flow control", name);
    }

    const std::vector<std::uint8_t> bytes = Payload(name);
    const fw::WriteResult result =
        comm.Write(proc.m_hComm, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    Check(result.status == fw::WriteStatus::Ok && result.bytesWritten == bytes.size(),
          "writes the whole buffer", name);
    comm.EscapeCommFunction(proc.m_hComm, fw::CommFunction::ClrDtr);
    Check(comm.CloseHandle(proc.m_hComm), "closes", name);
}

}  // namespace

int main() {
    win32::Win32CommApi comm;
    fw::SetCommApi(&comm);
    Cycle(comm, "COM5", true);
    Cycle(comm, "com5", true);
    Cycle(comm, "COM12", true);
    Cycle(comm, "COM99", false);
    std::fflush(stdout);
    return g_failures == 0 ? 0 : 1;
}
