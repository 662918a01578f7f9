// The scanned serials' sources on Windows, on real pipes and files, and the
// console timer host's wait that their text ends early.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/win32/console_timer_host.h"
#include "platform/win32/scan_input.h"

namespace {

constexpr std::uint64_t kFarNs = 30ull * 1000000000ull;

// An anonymous pipe, as a shell gives a program's standard input.
struct Pipe {
    Pipe() { CreatePipe(&in, &out, nullptr, 0); }
    ~Pipe() {
        CloseWriter();
        if (in) CloseHandle(in);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool Write(const std::string& bytes) const {
        DWORD written = 0;
        return WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
    void CloseWriter() {
        if (out) CloseHandle(out);
        out = nullptr;
    }

    HANDLE in = nullptr;
    HANDLE out = nullptr;
};

// Waits and takes, as the program's loop does, until `want` bytes came or
// the source ended; each wait must end early, on the source's word.
std::string WaitAndTake(win32::ConsoleTimerHost& host, fw::ITextInput& input, std::size_t want) {
    std::string got;
    std::string why;
    for (int round = 0; round < 100 && got.size() < want && !input.Ended(why); ++round) {
        const std::uint64_t deadline = host.NowNs() + kFarNs;
        EXPECT_FALSE(host.WaitUntil(deadline));
        EXPECT_LT(host.NowNs(), deadline);
        got += input.Take();
    }
    return got;
}

TEST(Win32ScanInput, APipeGivesEverythingInOrderOnceAndEndsWithItsWriter) {
    win32::ConsoleTimerHost host;
    Pipe other;
    Pipe pipe;
    ASSERT_TRUE(pipe.in && other.in);
    // Two sources: either one's text ends the wait.
    auto quiet = win32::ReadScansFrom(other.in, &host);
    auto input = win32::ReadScansFrom(pipe.in, &host);
    std::string sent;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "SN" + std::to_string(100000 + i) + std::string(40, 'x') + "\r\n";
        ASSERT_TRUE(pipe.Write(line));
        sent += line;
    }
    EXPECT_EQ(WaitAndTake(host, *input, sent.size()), sent);
    EXPECT_EQ(input->Take(), "");
    EXPECT_EQ(quiet->Take(), "");

    pipe.CloseWriter();
    EXPECT_EQ(WaitAndTake(host, *input, 1), "");
    std::string why = "unset";
    EXPECT_TRUE(input->Ended(why));
    EXPECT_EQ(why, "");
    EXPECT_FALSE(quiet->Ended(why));
}

TEST(Win32ScanInput, AFileGivesItsTextThenEnds) {
    char folder[MAX_PATH] = {};
    char path[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "scn", 0, path), 0u);
    const HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "A1\r\nB2\r\n", 8, &written, nullptr));
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    {
        win32::ConsoleTimerHost host;
        auto input = win32::ReadScansFrom(file, &host);
        EXPECT_EQ(WaitAndTake(host, *input, 100), "A1\r\nB2\r\n");
        std::string why = "unset";
        EXPECT_TRUE(input->Ended(why));
        EXPECT_EQ(why, "");
    }
    CloseHandle(file);
}

// The source goes while its thread waits in a read of a pipe nobody writes:
// the read ends with it, and leaves the pipe's later text to others.
TEST(Win32ScanInput, ASourceThatGoesLeavesNoReaderBehind) {
    Pipe pipe;
    ASSERT_TRUE(pipe.in);
    win32::ConsoleTimerHost host;
    auto input = win32::ReadScansFrom(pipe.in, &host);
    ASSERT_TRUE(pipe.Write("SN-1\r\n"));
    EXPECT_EQ(WaitAndTake(host, *input, 6), "SN-1\r\n");
    input.reset();
    ASSERT_TRUE(pipe.Write("later"));
    DWORD available = 0;
    ASSERT_TRUE(PeekNamedPipe(pipe.in, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 5u);
}

TEST(Win32ScanInput, APortThatIsNoneSaysWhy) {
    for (const CString name : {"COM199", "\\\\.\\Z:\\dev\\null"}) {
        std::string why;
        EXPECT_FALSE(win32::OpenScanInput(name, nullptr, why)) << name;
        EXPECT_FALSE(why.empty()) << name;
    }
}

}  // namespace

namespace {

// Keys typed into the console `input`, each pressed and let go.
void Type(HANDLE input, const std::wstring& keys) {
    for (const wchar_t key : keys) {
        INPUT_RECORD press[2] = {};
        for (int i = 0; i < 2; ++i) {
            press[i].EventType = KEY_EVENT;
            press[i].Event.KeyEvent.bKeyDown = i == 0;
            press[i].Event.KeyEvent.wRepeatCount = 1;
            press[i].Event.KeyEvent.wVirtualKeyCode = key == L'\r' ? VK_RETURN : 0;
            press[i].Event.KeyEvent.uChar.UnicodeChar = key;
        }
        DWORD written = 0;
        WriteConsoleInputW(input, press, 2, &written);
    }
}

// The row of the console's cursor, as shown.
std::wstring CursorRow(HANDLE output) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(output, &info);
    wchar_t row[256] = {};
    DWORD read = 0;
    ReadConsoleOutputCharacterW(output, row, 256, COORD{0, info.dwCursorPosition.Y}, &read);
    return std::wstring(row, read);
}

// A console of the test's own, typed into as a keyboard-wedge scanner types.
TEST(Win32ScanInput, AConsoleHasNoEchoWhileTheSourceLivesAndItsOwnAfter) {
    // Its own where it has none; the one it runs in otherwise.
    const bool made = AllocConsole() != FALSE;
    const HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE output =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD before = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
    DWORD initial = 0;
    // Wine without a display has no console that takes modes.
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(input, &initial) || !SetConsoleMode(input, before)) {
        if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        if (made) FreeConsole();
        GTEST_SKIP() << "this system's console takes no modes";
    }
    {
        win32::ConsoleTimerHost host;
        auto source = win32::ReadScansFrom(input, &host);
        DWORD mode = 0;
        ASSERT_TRUE(GetConsoleMode(input, &mode));
        EXPECT_EQ(mode, before & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        Type(input, L"SN-7\r");
        EXPECT_EQ(WaitAndTake(host, *source, 6), "SN-7\r\n");
        EXPECT_EQ(CursorRow(output).find(L"SN-7"), std::wstring::npos);
        // Gone while its thread reads the next line.
        Type(input, L"SN");
    }
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(input, &mode));
    EXPECT_EQ(mode, before);
    SetConsoleMode(input, initial);
    CloseHandle(input);
    CloseHandle(output);
    if (made) FreeConsole();
}

}  // namespace
