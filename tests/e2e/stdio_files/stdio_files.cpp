// stdio_files.exe OUT ERR PROGRAM [ARG...]: runs PROGRAM with ARGs, its
// standard output in the file OUT and its standard error in the file ERR
// (both made anew), and ends with PROGRAM's exit status.
//
// Under Wine, everything Wine itself says (its loader, its server's
// clients, qemu, the helpers a session starts) goes to the Unix standard
// error of the processes involved. The files here are opened on the Windows
// side for PROGRAM alone and handed to it as its standard handles, so what
// lands in them is what PROGRAM wrote, nothing else. This launcher writes
// nothing there; its own complaints go to its standard error, with status
// 125 (bad usage or a file that would not open) or 126 (PROGRAM did not
// start), which no program of ours uses.
//
// PROGRAM runs in a job that ends with this process: a launcher that is
// killed takes PROGRAM with it, as it would if PROGRAM ran directly.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// One argument quoted as the C runtime splits a command line.
void append_quoted(std::wstring& line, const wchar_t* arg) {
    if (!line.empty()) line += L' ';
    if (*arg && !std::wcspbrk(arg, L" \t\n\v\"")) {
        line += arg;
        return;
    }
    line += L'"';
    for (const wchar_t* p = arg;; ++p) {
        size_t slashes = 0;
        while (*p == L'\\') {
            ++p;
            ++slashes;
        }
        if (!*p) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (*p == L'"') {
            line.append(slashes * 2 + 1, L'\\');
        } else {
            line.append(slashes, L'\\');
        }
        line += *p;
    }
    line += L'"';
}

HANDLE open_output(const wchar_t* path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int fail(int status, const wchar_t* what, const wchar_t* name) {
    std::fwprintf(stderr, L"stdio_files: %ls %ls (error %lu)\n", what, name, GetLastError());
    return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fwprintf(stderr, L"usage: stdio_files OUT ERR PROGRAM [ARG...]\n");
        return 125;
    }
    HANDLE out = open_output(argv[1]);
    if (out == INVALID_HANDLE_VALUE) return fail(125, L"cannot open", argv[1]);
    HANDLE err = open_output(argv[2]);
    if (err == INVALID_HANDLE_VALUE) return fail(125, L"cannot open", argv[2]);

    std::wstring line;
    for (int i = 3; i < argc; ++i) append_quoted(line, argv[i]);

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &start, &child)) {
        return fail(126, L"cannot start", argv[3]);
    }
    if (job) AssignProcessToJobObject(job, child.hProcess);
    ResumeThread(child.hThread);
    CloseHandle(child.hThread);
    // Only the child holds the files from here on.
    CloseHandle(out);
    CloseHandle(err);

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
