// vkpdx_e2e.exe - drives the virtual VKPDX driver under Wine through the
// real Win32 calls, for tests/e2e/vkpdx/run.sh.
//
//   vkpdx_e2e probe                open \\.\VKPDX\ and close; exit 0, or the Win32 error
//   vkpdx_e2e cycles N [HEXBYTES]  N write cycles as Flashlyn makes them (open, time-outs,
//                                  DTR up, write, DTR down, close); prints the time per cycle
//   vkpdx_e2e second               hold one handle, try a second open: exit 0 when the second
//                                  open fails (or, if it slipped through, every operation on it
//                                  fails); prints the error
//   vkpdx_e2e reopen N             N times open + close with no pause; exit 0 when all opens work
//   vkpdx_e2e idle SECONDS         do nothing for that long (keeps the Wine session, and so
//                                  the driver, alive between the other runs)
//   vkpdx_e2e waitready MS         try to open every 50 ms until it works or MS pass; prints
//                                  the ms since this program started
//   vkpdx_e2e comm                 round trip of the Comm settings (GetCommState/SetCommState,
//                                  Get/SetCommTimeouts, PurgeComm, ClearCommError, SetupComm,
//                                  GetCommModemStatus, EscapeCommFunction SETRTS/CLRRTS)
//
// Every line it prints starts with "vkpdx_e2e:"; a failed check prints "FAIL".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kPath[] = "\\\\.\\VKPDX\\";

// The time-outs that a cycle sets; run.sh expects exactly these.
COMMTIMEOUTS CycleTimeouts(int cycle)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 1;
    t.ReadTotalTimeoutMultiplier = 2;
    t.ReadTotalTimeoutConstant = 3;
    t.WriteTotalTimeoutMultiplier = 10 + static_cast<DWORD>(cycle);
    t.WriteTotalTimeoutConstant = 1000 + static_cast<DWORD>(cycle);
    return t;
}

HANDLE Open()
{
    return CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

double NowUs()
{
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * 1e6 / static_cast<double>(freq.QuadPart);
}

int Fail(const char *what, DWORD err)
{
    std::printf("vkpdx_e2e: FAIL %s (error %lu)\n", what, static_cast<unsigned long>(err));
    return 1;
}

std::vector<unsigned char> ParseHex(const char *hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        char two[3] = {hex[i], hex[i + 1], 0};
        out.push_back(static_cast<unsigned char>(std::strtoul(two, nullptr, 16)));
    }
    return out;
}

int Probe()
{
    HANDLE h = Open();
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        std::printf("vkpdx_e2e: probe error %lu\n", static_cast<unsigned long>(err));
        return err ? static_cast<int>(err) : 1;
    }
    CloseHandle(h);
    std::printf("vkpdx_e2e: probe ok\n");
    return 0;
}

int Cycles(int n, const std::vector<unsigned char> &base)
{
    double total = 0, worst = 0;
    for (int i = 0; i < n; ++i) {
        std::vector<unsigned char> data = base;
        if (data.empty()) {
            data = {0x1B, 0x40, static_cast<unsigned char>(i & 0xFF)};
        }
        double t0 = NowUs();
        HANDLE h = Open();
        if (h == INVALID_HANDLE_VALUE)
            return Fail("open", GetLastError());
        COMMTIMEOUTS t = CycleTimeouts(i);
        if (!SetCommTimeouts(h, &t))
            return Fail("SetCommTimeouts", GetLastError());
        if (!EscapeCommFunction(h, SETDTR))
            return Fail("EscapeCommFunction(SETDTR)", GetLastError());
        DWORD written = 0;
        if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
            written != data.size())
            return Fail("WriteFile", GetLastError());
        if (!EscapeCommFunction(h, CLRDTR))
            return Fail("EscapeCommFunction(CLRDTR)", GetLastError());
        if (!CloseHandle(h))
            return Fail("CloseHandle", GetLastError());
        double dt = NowUs() - t0;
        total += dt;
        if (dt > worst)
            worst = dt;
    }
    std::printf("vkpdx_e2e: cycles %d mean_us %.0f worst_us %.0f\n", n, n ? total / n : 0.0, worst);
    return 0;
}

int Second()
{
    HANDLE a = Open();
    if (a == INVALID_HANDLE_VALUE)
        return Fail("first open", GetLastError());
    // The driver removes its link when it sees the first open; give it the
    // time a program would take before anything else could open the port.
    COMMTIMEOUTS t{};
    GetCommTimeouts(a, &t);
    int rc = 0;
    HANDLE b = Open();
    if (b == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        std::printf("vkpdx_e2e: second open refused, error %lu\n", static_cast<unsigned long>(err));
        if (err != ERROR_PATH_NOT_FOUND && err != ERROR_ACCESS_DENIED && err != ERROR_FILE_NOT_FOUND)
            rc = Fail("second open: unexpected error", err);
    } else {
        // Slipped through: every operation must fail.
        DWORD written = 0;
        unsigned char byte = 0x55;
        BOOL w = WriteFile(b, &byte, 1, &written, nullptr);
        BOOL e = EscapeCommFunction(b, SETDTR);
        std::printf("vkpdx_e2e: second open slipped through; write %s, escape %s\n", w ? "worked" : "failed",
                    e ? "worked" : "failed");
        if (w || e)
            rc = Fail("second handle usable", 0);
        CloseHandle(b);
    }
    // The first handle still works.
    unsigned char byte = 0xA5;
    DWORD written = 0;
    if (!WriteFile(a, &byte, 1, &written, nullptr) || written != 1)
        rc = Fail("write on first handle", GetLastError());
    CloseHandle(a);
    return rc;
}

int Reopen(int n)
{
    int failures = 0;
    DWORD last_err = 0;
    double t0 = NowUs();
    for (int i = 0; i < n; ++i) {
        HANDLE h = Open();
        if (h == INVALID_HANDLE_VALUE) {
            ++failures;
            last_err = GetLastError();
            continue;
        }
        CloseHandle(h);
    }
    double dt = NowUs() - t0;
    std::printf("vkpdx_e2e: reopen %d failures %d last_error %lu mean_us %.0f\n", n, failures,
                static_cast<unsigned long>(last_err), n ? dt / n : 0.0);
    return failures ? 1 : 0;
}

int WaitReady(int ms)
{
    double t0 = NowUs();
    for (;;) {
        HANDLE h = Open();
        double waited = (NowUs() - t0) / 1000.0;
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            std::printf("vkpdx_e2e: ready after %.0f ms\n", waited);
            return 0;
        }
        DWORD err = GetLastError();
        if (waited >= ms) {
            std::printf("vkpdx_e2e: not ready after %.0f ms (error %lu)\n", waited, static_cast<unsigned long>(err));
            return err ? static_cast<int>(err) : 1;
        }
        Sleep(50);
    }
}

int Comm()
{
    HANDLE h = Open();
    if (h == INVALID_HANDLE_VALUE)
        return Fail("open", GetLastError());
    int rc = 0;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    if (!GetCommState(h, &dcb))
        rc = Fail("GetCommState", GetLastError());
    dcb.BaudRate = 115200;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    if (!SetCommState(h, &dcb))
        rc = Fail("SetCommState", GetLastError());
    DCB back{};
    back.DCBlength = sizeof(back);
    if (!GetCommState(h, &back))
        rc = Fail("GetCommState (back)", GetLastError());
    if (back.BaudRate != 115200 || back.ByteSize != 7 || back.Parity != EVENPARITY ||
        back.StopBits != TWOSTOPBITS || !back.fOutxCtsFlow || back.fRtsControl != RTS_CONTROL_HANDSHAKE ||
        back.fDtrControl != DTR_CONTROL_DISABLE)
        rc = Fail("DCB round trip", 0);
    std::printf("vkpdx_e2e: dcb baud %lu bits %u parity %u stop %u cts %u dtr %u rts %u\n",
                static_cast<unsigned long>(back.BaudRate), back.ByteSize, back.Parity, back.StopBits,
                back.fOutxCtsFlow, back.fDtrControl, back.fRtsControl);

    COMMTIMEOUTS t{7, 8, 9, 10, 11};
    if (!SetCommTimeouts(h, &t))
        rc = Fail("SetCommTimeouts", GetLastError());
    COMMTIMEOUTS tb{};
    if (!GetCommTimeouts(h, &tb))
        rc = Fail("GetCommTimeouts", GetLastError());
    if (std::memcmp(&t, &tb, sizeof(t)) != 0)
        rc = Fail("COMMTIMEOUTS round trip", 0);

    if (!SetupComm(h, 4096, 4096))
        rc = Fail("SetupComm", GetLastError());
    if (!PurgeComm(h, PURGE_TXCLEAR | PURGE_RXCLEAR))
        rc = Fail("PurgeComm", GetLastError());
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat))
        rc = Fail("ClearCommError", GetLastError());
    DWORD modem = 0xFFFFFFFF;
    if (!GetCommModemStatus(h, &modem))
        rc = Fail("GetCommModemStatus", GetLastError());
    if (!EscapeCommFunction(h, SETRTS) || !EscapeCommFunction(h, CLRRTS))
        rc = Fail("EscapeCommFunction(RTS)", GetLastError());
    char buf[16];
    DWORD got = 1234;
    if (!ReadFile(h, buf, sizeof(buf), &got, nullptr) || got != 0)
        rc = Fail("ReadFile (nothing to read)", GetLastError());
    if (!FlushFileBuffers(h))
        rc = Fail("FlushFileBuffers", GetLastError());
    CloseHandle(h);
    if (!rc)
        std::printf("vkpdx_e2e: comm ok\n");
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "probe")
        return Probe();
    if (cmd == "cycles" && argc > 2)
        return Cycles(std::atoi(argv[2]), argc > 3 ? ParseHex(argv[3]) : std::vector<unsigned char>{});
    if (cmd == "second")
        return Second();
    if (cmd == "reopen" && argc > 2)
        return Reopen(std::atoi(argv[2]));
    if (cmd == "idle" && argc > 2) {
        Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000u);
        return 0;
    }
    if (cmd == "waitready" && argc > 2)
        return WaitReady(std::atoi(argv[2]));
    if (cmd == "comm")
        return Comm();
    std::printf("usage: vkpdx_e2e probe | cycles N [HEX] | second | reopen N | idle S | waitready MS | comm\n");
    return 2;
}
