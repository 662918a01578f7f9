// Keeps Flashlyn.exe loadable on Windows XP. The threads library that the
// C++ runtime links in imports GetTickCount64, which XP's kernel32 lacks, so
// the loader would refuse the whole program there. Defining the import slot
// here keeps the function out of the import table: the slot points at a
// stand-in that uses the real function where the system has it.

#include "platform/win32/win32.h"

namespace {

using TickCount64Fn = ULONGLONG(WINAPI*)();

ULONGLONG WINAPI TickCount64() {
    static TickCount64Fn real = [] {
        const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
        return kernel ? reinterpret_cast<TickCount64Fn>(
                            reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTickCount64")))
                      : nullptr;
    }();
    if (real) return real();
    // XP: the 32-bit count, which only the threads library's time-outs read.
    return ::GetTickCount();
}

}  // namespace

// The name the linker gives the import slot of GetTickCount64 on 32-bit x86.
extern "C" {
extern TickCount64Fn flashlyn_GetTickCount64_slot __asm__("__imp__GetTickCount64@0");
TickCount64Fn flashlyn_GetTickCount64_slot = &TickCount64;
}
