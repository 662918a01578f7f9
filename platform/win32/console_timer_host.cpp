#include "platform/win32/console_timer_host.h"

#include <mmsystem.h>

#include <algorithm>

namespace win32 {

namespace {

// Auto-reset: each interrupt is reported once.
HANDLE g_interrupt = nullptr;
volatile LONG g_firstEvent = -1;
// A wait has reported the interrupt (the event's own state cannot be read
// without taking it).
volatile LONG g_reported = 0;

// How long the console's close waits for the Stop; the system ends the
// process itself a few seconds after the close.
constexpr DWORD kCloseGraceMs = 4000;

// Only the first event counts: the Stop it presses ends every download with
// its record and its lock given up, and a second Ctrl-C, or the close of the
// window after one, must not cut that short.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (InterlockedCompareExchange(&g_firstEvent, static_cast<LONG>(event), -1) == -1)
        SetEvent(g_interrupt);
    // The process ends when this returns from a close, whichever event came
    // first: the main thread's Stop (timers killed, nothing more written, the
    // records and the locks done) ends the process before that.
    if (event == CTRL_CLOSE_EVENT) Sleep(kCloseGraceMs);
    return TRUE;
}

constexpr std::uint64_t kNsPerSecond = 1000000000;

}  // namespace

ConsoleTimerHost::ConsoleTimerHost() {
    QueryPerformanceFrequency(&m_frequency);
    m_timer = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    // Waits end on the system's timer ticks: ask for 1 ms ones.
    m_fineResolution = timeBeginPeriod(1) == TIMERR_NOERROR;
    if (g_interrupt == nullptr) g_interrupt = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

ConsoleTimerHost::~ConsoleTimerHost() {
    if (m_armed) SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    if (m_fineResolution) timeEndPeriod(1);
    if (m_timer) CloseHandle(m_timer);
}

std::uint64_t ConsoleTimerHost::NowNs() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    const auto frequency = static_cast<std::uint64_t>(m_frequency.QuadPart);
    return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

void ConsoleTimerHost::SleepUntil(std::uint64_t deadlineNs) {
    Wait(deadlineNs, false);
}

bool ConsoleTimerHost::WaitUntil(std::uint64_t deadlineNs) {
    return Wait(deadlineNs, true);
}

bool ConsoleTimerHost::Wait(std::uint64_t deadlineNs, bool interruptible) {
    for (;;) {
        if (interruptible && WaitForSingleObject(g_interrupt, 0) == WAIT_OBJECT_0) {
            g_reported = 1;
            return true;
        }
        // The interrupt first, the wake events after it, the timer last.
        HANDLE waitOn[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 0;
        if (interruptible) waitOn[count++] = g_interrupt;
        const DWORD firstWake = count;
        if (interruptible)
            for (const HANDLE event : m_wakeEvents)
                if (count + 1 < MAXIMUM_WAIT_OBJECTS) waitOn[count++] = event;
        const DWORD wakes = count - firstWake;
        DWORD timeout = INFINITE;
        if (deadlineNs != fw::kNoDeadline) {
            // The timer's clock and the counter differ a little: the counter decides.
            const std::uint64_t now = NowNs();
            if (now >= deadlineNs) return false;
            const std::uint64_t left = deadlineNs - now;
            LARGE_INTEGER due{};
            due.QuadPart = -static_cast<LONGLONG>((left + 99) / 100);  // relative, 100 ns units
            if (m_timer && SetWaitableTimer(m_timer, &due, 0, nullptr, nullptr, FALSE))
                waitOn[count++] = m_timer;
            else
                timeout = static_cast<DWORD>((left + 999999) / 1000000);
        }
        if (count == 0) {
            ::Sleep(timeout);
            continue;
        }
        const DWORD got = WaitForMultipleObjects(count, waitOn, FALSE, timeout);
        if (interruptible && got == WAIT_OBJECT_0) {
            g_reported = 1;
            return true;
        }
        if (got >= WAIT_OBJECT_0 + firstWake && got < WAIT_OBJECT_0 + firstWake + wakes)
            return false;  // early: the owner looks
    }
}

void ConsoleTimerHost::AddWakeEvent(HANDLE event) {
    if (event != nullptr &&
        std::find(m_wakeEvents.begin(), m_wakeEvents.end(), event) == m_wakeEvents.end())
        m_wakeEvents.push_back(event);
}

void ConsoleTimerHost::RemoveWakeEvent(HANDLE event) {
    m_wakeEvents.erase(std::remove(m_wakeEvents.begin(), m_wakeEvents.end(), event),
                       m_wakeEvents.end());
}

bool ConsoleTimerHost::InterruptCame() {
    return g_firstEvent != -1 && g_reported == 0;
}

int ConsoleTimerHost::InterruptStatus() {
    return g_firstEvent == static_cast<LONG>(CTRL_CLOSE_EVENT) ? 129 : 130;
}

void ConsoleTimerHost::ArmInterrupt() {
    if (m_armed) return;
    g_firstEvent = -1;
    g_reported = 0;
    m_armed = SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

}  // namespace win32
