#include "platform/win32/scan_input.h"

#include <string_view>

#include "platform/win32/console_timer_host.h"
#include "platform/win32/system_text.h"
#include "platform/win32/wide_names.h"
#include "platform/win32/win32_comm.h"

namespace win32 {

namespace {

// What standard input's reading thread and its source share. The last of
// the two to let go deletes it: a thread still blocked in a read when the
// source goes (a pipe's read that cannot be cancelled on Windows XP) ends
// with the process, touching only this.
struct Shared {
    Shared(HANDLE in, bool isConsole) : input(in), console(isConsole) {
        InitializeCriticalSection(&lock);
        // Auto-reset: one wait ends for each batch of text, and the end.
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Shared() {
        DeleteCriticalSection(&lock);
        if (event) CloseHandle(event);
        if (stop) CloseHandle(stop);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    void Push(const std::string& bytes) {
        EnterCriticalSection(&lock);
        pending += bytes;
        LeaveCriticalSection(&lock);
        SetEvent(event);
    }
    void End(const std::string& reason) {
        EnterCriticalSection(&lock);
        ended = true;
        why = reason;
        LeaveCriticalSection(&lock);
        SetEvent(event);
    }
    bool Stopping() const { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }
    void Release() {
        if (InterlockedDecrement(&refs) == 0) delete this;
    }

    HANDLE input;
    bool console;
    CRITICAL_SECTION lock;
    std::string pending;
    bool ended = false;
    std::string why;
    HANDLE event = nullptr;
    HANDLE stop = nullptr;
    // The thread is in ReadConsoleW, which only a line's end ends.
    volatile LONG inRead = 0;
    volatile LONG refs = 2;
};

// A pipe or a file: each read's bytes as they come. A pipe ends when its
// writer goes; a file, or the NUL device, at a read of nothing.
DWORD WINAPI ReadStream(void* arg) {
    Shared* shared = static_cast<Shared*>(arg);
    // A pipe's read of nothing is a write of nothing, not the end.
    const bool emptyEnds = GetFileType(shared->input) != FILE_TYPE_PIPE;
    char buffer[4096];
    while (!shared->Stopping()) {
        DWORD got = 0;
        if (ReadFile(shared->input, buffer, sizeof buffer, &got, nullptr)) {
            if (got > 0) {
                shared->Push(std::string(buffer, got));
            } else if (emptyEnds) {
                shared->End("");
                break;
            }
            continue;
        }
        const DWORD error = GetLastError();
        if (shared->Stopping()) break;
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
            shared->End("");
        } else {
            shared->End(SystemText(error));
        }
        break;
    }
    shared->Release();
    return 0;
}

// A console in line input: a line at a time, in UTF-8. The read waits for
// input first, so that a source that goes while nobody types finds the
// thread in that wait, which its stop event ends.
DWORD WINAPI ReadConsoleLines(void* arg) {
    Shared* shared = static_cast<Shared*>(arg);
    wchar_t buffer[1024];
    std::wstring carried;  // a surrogate pair's first half, split between reads
    HANDLE waits[2] = {shared->stop, shared->input};
    for (;;) {
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
        InterlockedExchange(&shared->inRead, 1);
        if (shared->Stopping()) break;
        DWORD got = 0;
        const BOOL read = ReadConsoleW(shared->input, buffer, 1024, &got, nullptr);
        const DWORD error = read ? 0 : GetLastError();
        InterlockedExchange(&shared->inRead, 0);
        if (shared->Stopping()) break;
        if (!read) {
            // Ctrl-C ends a read with nothing; the interrupt is the loop's.
            if (error == ERROR_OPERATION_ABORTED) continue;
            shared->End(SystemText(error));
            break;
        }
        if (got == 0) continue;
        // Ctrl-Z at a line's start is the console's end of file.
        if (carried.empty() && buffer[0] == 0x1A) {
            shared->End("");
            break;
        }
        std::wstring text = carried + std::wstring(buffer, got);
        carried.clear();
        if (text.back() >= 0xD800 && text.back() <= 0xDBFF) {
            carried = text.back();
            text.pop_back();
        }
        if (!text.empty()) shared->Push(Utf8(text));
    }
    shared->Release();
    return 0;
}

using CancelSynchronousIoFn = BOOL(WINAPI*)(HANDLE);

// Vista's call, looked up at run time so that the program still loads on XP.
CancelSynchronousIoFn CancelSynchronousIoCall() {
    static const CancelSynchronousIoFn call = [] {
        const HMODULE kernel = GetModuleHandleA("kernel32.dll");
        return kernel ? reinterpret_cast<CancelSynchronousIoFn>(
                            reinterpret_cast<void*>(GetProcAddress(kernel, "CancelSynchronousIo")))
                      : nullptr;
    }();
    return call;
}

// A line's end typed into the console: the only way to end its ReadConsoleW.
void TypeEnter(HANDLE console) {
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    WriteConsoleInputW(console, keys, 2, &written);
}

class StreamScanInput : public fw::ITextInput {
public:
    StreamScanInput(HANDLE input, ConsoleTimerHost* wake) : m_wake(wake) {
        DWORD mode = 0;
        const bool console = GetConsoleMode(input, &mode) != FALSE;
        m_shared = new Shared(input, console);
        if (console) {
            m_mode = mode;
            m_echoOff = (mode & ENABLE_ECHO_INPUT) != 0 &&
                        SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        }
        if (m_wake) m_wake->AddWakeEvent(m_shared->event);
        m_thread =
            CreateThread(nullptr, 0, console ? ReadConsoleLines : ReadStream, m_shared, 0, nullptr);
        if (m_thread == nullptr) {
            m_shared->End(SystemText(GetLastError()));
            m_shared->Release();  // the thread's part
        }
    }

    ~StreamScanInput() override {
        if (m_wake) m_wake->RemoveWakeEvent(m_shared->event);
        if (m_thread) Stop();
        if (m_echoOff) {
            DWORD mode = 0;
            if (GetConsoleMode(m_shared->input, &mode))
                SetConsoleMode(m_shared->input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) |
                                                    (m_mode & ENABLE_ECHO_INPUT));
        }
        m_shared->Release();
    }
    StreamScanInput(const StreamScanInput&) = delete;
    StreamScanInput& operator=(const StreamScanInput&) = delete;

    std::string Take() override {
        std::string taken;
        EnterCriticalSection(&m_shared->lock);
        taken.swap(m_shared->pending);
        LeaveCriticalSection(&m_shared->lock);
        return taken;
    }

    bool Ended(std::string& why) override {
        EnterCriticalSection(&m_shared->lock);
        // Text read but not yet taken still comes.
        const bool ended = m_shared->ended && m_shared->pending.empty();
        if (ended) why = m_shared->why;
        LeaveCriticalSection(&m_shared->lock);
        return ended;
    }

private:
    // Ends the thread's read: at a console, a typed line's end if it is in
    // ReadConsoleW (else the stop event ends its wait); on a pipe, the
    // read cancelled where the system can. A read that cannot be ended is
    // left to the process's end.
    void Stop() {
        SetEvent(m_shared->stop);
        if (m_shared->console) {
            if (m_shared->inRead) TypeEnter(m_shared->input);
            WaitForSingleObject(m_thread, kStopWaitMs);
        } else if (const CancelSynchronousIoFn cancel = CancelSynchronousIoCall()) {
            // Again until it takes: the thread may not be in its read yet.
            for (DWORD i = 0; i < kStopWaitMs / kCancelEveryMs; ++i) {
                cancel(m_thread);
                if (WaitForSingleObject(m_thread, kCancelEveryMs) == WAIT_OBJECT_0) break;
            }
        }
        CloseHandle(m_thread);
        m_thread = nullptr;
    }

    static constexpr DWORD kStopWaitMs = 1000;
    static constexpr DWORD kCancelEveryMs = 20;

    Shared* m_shared = nullptr;
    ConsoleTimerHost* m_wake;
    HANDLE m_thread = nullptr;
    DWORD m_mode = 0;
    bool m_echoOff = false;
};

// A COM port, read overlapped: the read's own event is the wake-up, and
// Take gathers what completed and starts the next read. No thread.
class PortScanInput : public fw::BufferedTextInput {
public:
    PortScanInput(HANDLE port, ConsoleTimerHost* wake) : m_port(port), m_wake(wake) {
        // Manual-reset, as overlapped reads want; each new read resets it.
        m_read.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_read.hEvent == nullptr) {
            End(SystemText(GetLastError()));
            return;
        }
        if (m_wake) m_wake->AddWakeEvent(m_read.hEvent);
        Read();
    }
    ~PortScanInput() override {
        if (m_wake && m_read.hEvent) m_wake->RemoveWakeEvent(m_read.hEvent);
        Close();
        if (m_read.hEvent) CloseHandle(m_read.hEvent);
    }
    PortScanInput(const PortScanInput&) = delete;
    PortScanInput& operator=(const PortScanInput&) = delete;


private:
    // Gathers the reads that completed, starting each next one, until one
    // waits; bounded, so that a port that never pauses cannot hold the loop.
    void Read() override {
        for (int round = 0; round < 256 && !m_ended; ++round) {
            if (!m_reading) {
                m_read.Offset = m_read.OffsetHigh = 0;
                if (!ReadFile(m_port, m_buffer, sizeof m_buffer, nullptr, &m_read) &&
                    GetLastError() != ERROR_IO_PENDING)
                    return End(SystemText(GetLastError()));
                m_reading = true;
            }
            DWORD got = 0;
            if (!GetOverlappedResult(m_port, &m_read, &got, FALSE)) {
                const DWORD error = GetLastError();
                if (error == ERROR_IO_INCOMPLETE) return;
                m_reading = false;
                return End(SystemText(error));
            }
            m_reading = false;
            m_pending.append(m_buffer, got);
            // Nothing: the read's time-out on an idle line, days long, or a
            // driver whose device went, which the port's state then tells.
            DWORD errors = 0;
            if (got == 0 && !ClearCommError(m_port, &errors, nullptr))
                return End(SystemText(GetLastError()));
        }
    }

    // The scanner gone: its port closed, and its event no longer wakes.
    void End(const std::string& why) {
        m_ended = true;
        m_why = why;
        if (m_read.hEvent) {
            if (m_wake) m_wake->RemoveWakeEvent(m_read.hEvent);
            ResetEvent(m_read.hEvent);
        }
        Close();
    }

    void Close() {
        if (m_port == INVALID_HANDLE_VALUE) return;
        if (m_reading) {
            CancelIo(m_port);
            DWORD got = 0;
            GetOverlappedResult(m_port, &m_read, &got, TRUE);
            m_reading = false;
        }
        CloseHandle(m_port);
        m_port = INVALID_HANDLE_VALUE;
    }

    HANDLE m_port;
    ConsoleTimerHost* m_wake;
    OVERLAPPED m_read{};
    char m_buffer[1024];
    bool m_reading = false;
};

}  // namespace

std::unique_ptr<fw::ITextInput> ReadScansFrom(HANDLE input, ConsoleTimerHost* wake) {
    return std::make_unique<StreamScanInput>(input, wake);
}

std::unique_ptr<fw::ITextInput> OpenScanPort(const CString& port, ConsoleTimerHost* wake,
                                             std::string& why) {
    const HANDLE handle = CreateFileNamed(NameCoding::Utf8, OpenName(port), GENERIC_READ, 0,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    if (handle == INVALID_HANDLE_VALUE) {
        why = SystemText(GetLastError());
        return nullptr;
    }
    auto refuse = [&](DWORD error) -> std::unique_ptr<fw::ITextInput> {
        CloseHandle(handle);
        why = SystemText(error);
        return nullptr;
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) return refuse(GetLastError());
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle, &dcb)) return refuse(GetLastError());
    // A read ends as soon as a byte is there, and otherwise after days.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = MAXDWORD - 1;
    if (!SetCommTimeouts(handle, &timeouts)) return refuse(GetLastError());
    return std::make_unique<PortScanInput>(handle, wake);
}

std::unique_ptr<fw::ITextInput> OpenScanInput(const CString& port, ConsoleTimerHost* wake,
                                              std::string& why) {
    if (!port.empty()) return OpenScanPort(port, wake, why);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        why = "there is no standard input";
        return nullptr;
    }
    return ReadScansFrom(input, wake);
}

}  // namespace win32
