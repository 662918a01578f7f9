// Reads what a Windows program shows on the screen, for the end-to-end
// tests: window captions, visibility, control texts, focus, positions.
// It runs beside the program under test in the same Wine prefix, reads one
// command per line from stdin (fields separated by tabs, the first a tag of
// the caller's choice) and answers each with some lines and a closing line
// ". <tag>", so that a caller can tell answers apart:
//   wait-visible <ms> <title>   "visible" or "timeout"
//   wait-gone <ms> <title>      "gone" or "timeout": no window of that title
//   wait-text <ms> <title> <id> <text>  "shown" or "timeout": the control shows that text
//   state <title>               "missing" or "visible=V enabled=E owner=<title>"
//   controls <title>            one line per child: id, class, visible, enabled, text
//                               (combo boxes: rows and selection too)
//   focus <title>               id and class of the focused control
//   wait-focus <ms> <title> <id>  "focused" or "timeout": that control has the focus
//   geometry <title>            the window, its owner (if any) and the work area
//   centre <title> <id>         screen point in the middle of a control
//   wait-device <ms> <path>     "present" or "timeout": the path opens (then closes)
//   wait-no-device <ms> <path>  "absent" or "timeout": the path no longer opens
// Two commands change how the program under test is drawn, for ./run gui's
// pictures (the tests use them only to check them):
//   activate <title>            "active" or "not foreground": the caption of the
//                               foreground window drawn active
//   clear-style <title> <id> <hex>  the control's style without those bits, in hex
// Nothing else here changes the program under test.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace {

// Texts are read as wide strings: Wine passes the ANSI forms of the text
// messages between processes unreliably. Bytes outside printable ASCII are
// shown as \xNN (an icon control's text is a resource number, say).
std::string Narrow(const wchar_t* text) {
    char buffer[1024] = {};
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
    std::string out;
    for (const unsigned char c : std::string(buffer)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The caption of a top-level window.
std::string Text(HWND hwnd) {
    wchar_t buffer[512] = {};
    ::GetWindowTextW(hwnd, buffer, 512);
    return Narrow(buffer);
}

// What a control shows, asked of the control itself (a combo box answers
// with its edit field or selected row).
std::string ControlText(HWND hwnd) {
    wchar_t buffer[512] = {};
    ::SendMessageW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
    return Narrow(buffer);
}

std::string ClassOf(HWND hwnd) {
    char buffer[128] = {};
    ::GetClassNameA(hwnd, buffer, sizeof buffer);
    return buffer;
}

struct FindState {
    const std::string* title;
    HWND found;
};

BOOL CALLBACK FindTopLevel(HWND hwnd, LPARAM param) {
    auto* state = reinterpret_cast<FindState*>(param);
    if (Text(hwnd) != *state->title) return TRUE;
    // Prefer a visible window when several carry the title.
    if (!state->found || ::IsWindowVisible(hwnd)) state->found = hwnd;
    return ::IsWindowVisible(hwnd) ? FALSE : TRUE;
}

HWND Find(const std::string& title) {
    FindState state{&title, nullptr};
    ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&state));
    return state.found;
}

// Polls every 50 ms; a bounded wait, never a measurement.
template <class Done>
bool WaitFor(unsigned ms, Done done) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (done()) return true;
        if (::GetTickCount() - start >= ms) return false;
        ::Sleep(50);
    }
}

BOOL CALLBACK CollectChild(HWND hwnd, LPARAM param) {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
    return TRUE;
}

std::string ComboRows(HWND combo) {
    const LRESULT count = ::SendMessageA(combo, CB_GETCOUNT, 0, 0);
    std::string rows;
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t buffer[512] = {};
        if (::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 512)
            ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i),
                           reinterpret_cast<LPARAM>(buffer));
        if (i) rows += '|';
        rows += Narrow(buffer);
    }
    const auto sel = static_cast<int>(::SendMessageA(combo, CB_GETCURSEL, 0, 0));
    std::string out = "rows=[";
    out += rows;
    out += "]\tsel=";
    out += std::to_string(sel);
    return out;
}

void Controls(HWND dialog) {
    std::vector<HWND> children;
    ::EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        if (::GetParent(child) != dialog) continue;  // a combo box's own edit field
        const std::string cls = ClassOf(child);
        std::printf("%d\t%s\tvisible=%d\tenabled=%d\ttext=%s",
                    static_cast<short>(::GetDlgCtrlID(child)), cls.c_str(),
                    ::IsWindowVisible(child) ? 1 : 0, ::IsWindowEnabled(child) ? 1 : 0,
                    ControlText(child).c_str());
        if (::lstrcmpiA(cls.c_str(), "ComboBox") == 0)
            std::printf("\t%s", ComboRows(child).c_str());
        std::printf("\n");
    }
}

void PrintRect(const char* name, HWND hwnd) {
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    std::printf("%s %ld %ld %ld %ld\n", name, r.left, r.top, r.right, r.bottom);
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Whether `path` opens the way the program probes it.
bool DeviceOpens(const std::string& path) {
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

// The control of `dialog` that has the keyboard focus (for a combo box's
// edit field, the combo box); nullptr when none has.
HWND FocusedControl(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info);
    HWND focus = info.hwndFocus;
    while (focus && ::GetParent(focus) != dialog) focus = ::GetParent(focus);
    return focus;
}

void Run(const std::vector<std::string>& f) {
    const std::string& cmd = f[0];
    if (cmd == "wait-focus" && f.size() == 4) {
        const int id = std::atoi(f[3].c_str());
        const bool ok = WaitFor(std::strtoul(f[1].c_str(), nullptr, 10), [&] {
            const HWND dialog = Find(f[2]);
            const HWND focus = dialog ? FocusedControl(dialog) : nullptr;
            return focus && ::GetDlgCtrlID(focus) == id;
        });
        std::printf("%s\n", ok ? "focused" : "timeout");
        return;
    }
    if ((cmd == "wait-device" || cmd == "wait-no-device") && f.size() == 3) {
        const bool present = cmd == "wait-device";
        const bool ok = WaitFor(std::strtoul(f[1].c_str(), nullptr, 10),
                                [&] { return DeviceOpens(f[2]) == present; });
        std::printf("%s\n", ok ? (present ? "present" : "absent") : "timeout");
        return;
    }
    if (cmd == "wait-visible" && f.size() == 3) {
        const bool ok = WaitFor(std::strtoul(f[1].c_str(), nullptr, 10), [&] {
            HWND w = Find(f[2]);
            return w && ::IsWindowVisible(w);
        });
        std::printf("%s\n", ok ? "visible" : "timeout");
        return;
    }
    if (cmd == "wait-gone" && f.size() == 3) {
        const bool ok =
            WaitFor(std::strtoul(f[1].c_str(), nullptr, 10), [&] { return Find(f[2]) == nullptr; });
        std::printf("%s\n", ok ? "gone" : "timeout");
        return;
    }
    if (cmd == "wait-text" && f.size() == 5) {
        const int id = std::atoi(f[3].c_str());
        const bool ok = WaitFor(std::strtoul(f[1].c_str(), nullptr, 10), [&] {
            HWND w = Find(f[2]);
            HWND child = w ? ::GetDlgItem(w, id) : nullptr;
            return child && ControlText(child) == f[4];
        });
        std::printf("%s\n", ok ? "shown" : "timeout");
        return;
    }
    HWND hwnd = f.size() >= 2 ? Find(f[1]) : nullptr;
    if (!hwnd) {
        std::printf("missing\n");
        return;
    }
    if (cmd == "state") {
        const HWND owner = ::GetWindow(hwnd, GW_OWNER);
        std::printf("visible=%d enabled=%d owner=%s\n", ::IsWindowVisible(hwnd) ? 1 : 0,
                    ::IsWindowEnabled(hwnd) ? 1 : 0, owner ? Text(owner).c_str() : "");
    } else if (cmd == "controls") {
        Controls(hwnd);
    } else if (cmd == "focus") {
        const HWND focus = FocusedControl(hwnd);
        if (focus)
            std::printf("%d\t%s\t%s\n", ::GetDlgCtrlID(focus), ClassOf(focus).c_str(),
                        ControlText(focus).c_str());
        else
            std::printf("none\n");
    } else if (cmd == "geometry") {
        RECT work{};
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        PrintRect("window", hwnd);
        const HWND owner = ::GetWindow(hwnd, GW_OWNER);
        if (owner) PrintRect("owner", owner);
        std::printf("work %ld %ld %ld %ld\n", work.left, work.top, work.right, work.bottom);
    } else if (cmd == "activate") {
        // With no window manager, Wine activates a program's first window
        // before that window becomes the foreground window, so the
        // WM_NCACTIVATE it sends says "inactive" and the caption stays grey
        // while the window is in front. Windows sends a foreground window
        // TRUE; this sends it, to a foreground window only.
        const bool front = ::GetForegroundWindow() == hwnd;
        if (front) ::SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
        std::printf("%s\n", front ? "active" : "not foreground");
    } else if (cmd == "clear-style" && f.size() == 4) {
        const HWND child = ::GetDlgItem(hwnd, std::atoi(f[2].c_str()));
        const auto bits = static_cast<LONG>(std::strtoul(f[3].c_str(), nullptr, 16));
        if (child) ::SetWindowLongW(child, GWL_STYLE, ::GetWindowLongW(child, GWL_STYLE) & ~bits);
        std::printf("%lx\n",
                    child ? static_cast<unsigned long>(::GetWindowLongW(child, GWL_STYLE)) : 0UL);
    } else if (cmd == "centre" && f.size() == 3) {
        const HWND child = ::GetDlgItem(hwnd, std::atoi(f[2].c_str()));
        RECT r{};
        if (child) ::GetWindowRect(child, &r);
        std::printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    } else {
        std::printf("unknown command\n");
    }
}

}  // namespace

int main() {
    // Plain "\n" line ends on the pipe, not the C runtime's text-mode "\r\n".
    ::_setmode(::_fileno(stdout), _O_BINARY);
    char line[1024];
    while (std::fgets(line, sizeof line, stdin)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) continue;
        if (text == "quit") break;
        std::vector<std::string> fields = Split(text);
        const std::string tag = fields.front();
        fields.erase(fields.begin());
        if (fields.empty())
            std::printf("unknown command\n");
        else
            Run(fields);
        std::printf(". %s\n", tag.c_str());
        std::fflush(stdout);
    }
    return 0;
}
