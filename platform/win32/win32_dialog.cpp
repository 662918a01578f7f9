/*
 * Runs a dialog object inside a native modal dialog box. RunModalDialog makes a host, whose
 * address reaches the dialog procedure with WM_INITDIALOG and is kept in the window, so that later
 * messages find it. The host passes each of these to the dialog object, which calls back through
 * the host for controls, timers, menus and painting. Controls are wrapped on first request and
 * owned by the host, so their pointers must not outlive it.
 */
#include "platform/win32/win32_dialog.h"

#include <map>
#include <memory>
#include <vector>

// After win32.h, which brings in <windows.h>.
#include <commctrl.h>

namespace win32 {

namespace {

// What every control offers, over its window handle.
template <class Interface>
class ControlWindow : public Interface {
public:
    explicit ControlWindow(HWND hwnd) : m_hwnd(hwnd) {}

    void SetWindowText(const CString& text) override {
        Send(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    CString GetWindowText() const override {
        // The reported length may exceed the real one, so the buffer takes it plus a terminator,
        // and the string is cut to the count that WM_GETTEXT returns.
        const auto length = static_cast<int>(Send(WM_GETTEXTLENGTH, 0, 0));
        if (length <= 0) return CString();
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        const auto got = static_cast<int>(
            Send(WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data())));
        return CString(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0));
    }
    void ShowWindow(int nCmdShow) override { ::ShowWindow(m_hwnd, nCmdShow); }
    bool IsWindowVisible() const override { return ::IsWindowVisible(m_hwnd) != FALSE; }

protected:
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) const {
        return ::SendMessageA(m_hwnd, message, wParam, lParam);
    }

    HWND m_hwnd;
};

using PlainControl = ControlWindow<fw::IControl>;

// The list messages answer a failure with CB_ERR, which is -1, and it is passed on as it is:
// GetCurSel gives -1 when nothing is selected.
class ComboBoxControl : public ControlWindow<fw::IComboBoxControl> {
public:
    using ControlWindow::ControlWindow;

    void ResetContent() override { Send(CB_RESETCONTENT, 0, 0); }
    int AddString(const CString& text) override {
        return static_cast<int>(Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    }
    int GetCount() const override { return static_cast<int>(Send(CB_GETCOUNT, 0, 0)); }
    CString GetLBText(int index) const override {
        const auto length = static_cast<int>(Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
        // A bad index yields CB_ERR here and so reads as an empty string, just like an empty item.
        if (length <= 0) return CString();
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        const auto got = static_cast<int>(Send(CB_GETLBTEXT, static_cast<WPARAM>(index),
                                               reinterpret_cast<LPARAM>(buffer.data())));
        return CString(buffer.data(), static_cast<std::size_t>(got > 0 ? got : 0));
    }
    int SetTopIndex(int index) override {
        return static_cast<int>(Send(CB_SETTOPINDEX, static_cast<WPARAM>(index), 0));
    }
    int SetCurSel(int index) override {
        return static_cast<int>(Send(CB_SETCURSEL, static_cast<WPARAM>(index), 0));
    }
    int GetCurSel() const override { return static_cast<int>(Send(CB_GETCURSEL, 0, 0)); }
    // The control matches the start of an item in any case, so "COM1" also selects "COM10" if that
    // comes first in the search.
    int SelectString(int nStartAfter, const CString& text) override {
        return static_cast<int>(Send(CB_SELECTSTRING, static_cast<WPARAM>(nStartAfter),
                                     reinterpret_cast<LPARAM>(text.c_str())));
    }
};

class ProgressControl : public ControlWindow<fw::IProgressControl> {
public:
    using ControlWindow::ControlWindow;

    void SetPos(int pos) override { Send(PBM_SETPOS, static_cast<WPARAM>(pos), 0); }
    void SetRange(int lower, int upper) override {
        // Both limits share one LPARAM as 16-bit halves, so values beyond 16 bits lose their upper
        // part.
        Send(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lower), static_cast<WORD>(upper)));
    }
    void SetStep(int step) override { Send(PBM_SETSTEP, static_cast<WPARAM>(step), 0); }
    // Advances by the amount given to SetStep; past the upper limit the bar starts over from the
    // lower one.
    void StepIt() override { Send(PBM_STEPIT, 0, 0); }
};

// Holds the window's paint session: BeginPaint runs on construction and EndPaint on destruction,
// so the two stay paired.
class PaintContext : public fw::IPaintContext {
public:
    explicit PaintContext(HWND hwnd) : m_hwnd(hwnd), m_dc(::BeginPaint(hwnd, &m_paint)) {}
    ~PaintContext() override { ::EndPaint(m_hwnd, &m_paint); }
    PaintContext(const PaintContext&) = delete;
    PaintContext& operator=(const PaintContext&) = delete;

    void EraseIconBackground() override {
        ::SendMessageA(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(m_dc), 0);
    }
    void DrawIcon(int x, int y, fw::IconHandle icon) override {
        ::DrawIcon(m_dc, x, y, reinterpret_cast<HICON>(icon));
    }

private:
    HWND m_hwnd;
    // Must stay declared before m_dc: members are initialised in this order, and the BeginPaint
    // call that yields m_dc fills this structure. The other way round, the {} would wipe what it
    // had filled in.
    PAINTSTRUCT m_paint{};
    HDC m_dc;
};

// Window class names are not case-sensitive, hence the comparison in any case.
bool SameClass(const char* a, const char* b) {
    return ::lstrcmpiA(a, b) == 0;
}

// One running modal dialog: the window services the dialog object sees.
class DialogHost : public fw::IDialogWindow {
public:
    DialogHost(fw::CDialogEx& dialog, bool mainWindow) : m_dialog(dialog), m_main(mainWindow) {}

    // Blocks until EndDialog is called and returns the value given there, or -1 when the dialog
    // box cannot be created. The host's address travels as the creation parameter.
    int Run(HWND owner) {
        const INT_PTR result = ::DialogBoxParamA(
            ::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_dialog.GetTemplateId()), owner,
            &DialogHost::DialogProc, reinterpret_cast<LPARAM>(this));
        return static_cast<int>(result);
    }

    // Gives the same wrapper for an id each time. An id without a control returns null and is not
    // remembered, so the next call looks again.
    fw::IControl* GetDlgItem(int id) override {
        auto found = m_controls.find(id);
        if (found != m_controls.end()) return found->second.get();
        const HWND child = ::GetDlgItem(m_hwnd, id);
        if (!child) return nullptr;
        char className[64] = {};
        ::GetClassNameA(child, className, sizeof className);
        // The window's class decides the wrapper, which lets GetComboBox and GetProgress tell by a
        // cast whether the control is of their kind.
        std::unique_ptr<fw::IControl> control;
        if (SameClass(className, "ComboBox"))
            control = std::make_unique<ComboBoxControl>(child);
        else if (SameClass(className, PROGRESS_CLASSA))
            control = std::make_unique<ProgressControl>(child);
        else
            control = std::make_unique<PlainControl>(child);
        return m_controls.emplace(id, std::move(control)).first->second.get();
    }
    fw::IComboBoxControl* GetComboBox(int id) override {
        // Null both when there is no such control and when it is not a combo box.
        return dynamic_cast<fw::IComboBoxControl*>(GetDlgItem(id));
    }
    fw::IProgressControl* GetProgress(int id) override {
        return dynamic_cast<fw::IProgressControl*>(GetDlgItem(id));
    }

    bool SetTimer(std::uintptr_t id, unsigned elapseMs) override {
        // Without a callback the timer posts WM_TIMER to the dialog, which arrives through
        // OnMessage.
        return ::SetTimer(m_hwnd, id, elapseMs, nullptr) != 0;
    }
    bool KillTimer(std::uintptr_t id) override { return ::KillTimer(m_hwnd, id) != FALSE; }
    void Sleep(unsigned ms) override { ::Sleep(ms); }

    // The message's id is for the program's other front ends; the box shows its text.
    int MessageBox(const CString& text, unsigned) override {
        const CString caption = fw::App().GetAppName();
        return ::MessageBoxA(m_hwnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
    }
    // The nested dialog gets a host of its own with this window as its owner, and does not become
    // the main window.
    int DoModal(fw::CDialogEx& dialog) override { return RunModalDialog(dialog, m_hwnd, false); }

    bool HasSystemMenu() override { return ::GetSystemMenu(m_hwnd, FALSE) != nullptr; }
    void AppendSystemMenuSeparator() override {
        ::AppendMenuA(::GetSystemMenu(m_hwnd, FALSE), MF_SEPARATOR, 0, nullptr);
    }
    void AppendSystemMenuItem(unsigned commandId, const CString& text) override {
        ::AppendMenuA(::GetSystemMenu(m_hwnd, FALSE), MF_STRING, commandId, text.c_str());
    }

    CString LoadString(unsigned id) override {
        // Texts of more than 255 characters are cut to fit; a missing string gives an empty one.
        char buffer[256];
        const int length = ::LoadStringA(::GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
        return length > 0 ? CString(buffer, static_cast<std::size_t>(length)) : CString();
    }

    void SetIcon(fw::IconHandle icon, bool bigIcon) override {
        ::SendMessageA(m_hwnd, WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL,
                       static_cast<LPARAM>(icon));
    }

    bool IsIconic() override { return ::IsIconic(m_hwnd) != FALSE; }
    int GetSystemMetricsIconWidth() override { return ::GetSystemMetrics(SM_CXICON); }
    int GetSystemMetricsIconHeight() override { return ::GetSystemMetrics(SM_CYICON); }
    void GetClientSize(int& width, int& height) override {
        RECT client{};
        ::GetClientRect(m_hwnd, &client);
        width = client.right - client.left;
        height = client.bottom - client.top;
    }
    fw::IPaintContext* BeginPaint() override {
        // Kept until EndPaint resets it, so the returned pointer is valid just between the two
        // calls.
        m_paint = std::make_unique<PaintContext>(m_hwnd);
        return m_paint.get();
    }
    void EndPaint(fw::IPaintContext*) override { m_paint.reset(); }

    // Merely sets a flag, which OnMessage reads once the handler has returned.
    void Default() override { m_wantsDefault = true; }
    void EndDialog(int result) override { ::EndDialog(m_hwnd, result); }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            auto* host = reinterpret_cast<DialogHost*>(lParam);
            ::SetWindowLongPtrA(hwnd, DWLP_USER, lParam);
            // Set before the dialog object runs, because the window services all work on this
            // handle.
            host->m_hwnd = hwnd;
            return host->OnInitDialog();
        }
        // Messages before WM_INITDIALOG (WM_SETFONT) have no host yet.
        auto* host = reinterpret_cast<DialogHost*>(::GetWindowLongPtrA(hwnd, DWLP_USER));
        return host ? host->OnMessage(message, wParam, lParam) : FALSE;
    }

    INT_PTR OnInitDialog() {
        // Attached first, since the dialog's own OnInitDialog may already ask for controls. The
        // window is centred before that handler, so a position the handler sets would stand.
        m_dialog.AttachWindow(this);
        if (m_main) fw::SetMainWindow(this);
        Centre();
        // TRUE lets the dialog manager set the initial focus; FALSE keeps the focus the handler
        // chose.
        return m_dialog.OnInitDialog() ? TRUE : FALSE;
    }

    // FALSE hands the message to the dialog manager's own processing: for
    // messages no handler takes, and for handlers that asked for Default().
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        // A handler may run a modal loop that dispatches further messages.
        const bool outer = m_wantsDefault;
        // Suppose a handler calls Default() and then shows a message box: messages dispatched
        // meanwhile clear the flag for themselves, and restoring it afterwards keeps the first
        // handler's request.
        m_wantsDefault = false;
        std::intptr_t result = 0;
        const bool handled = m_dialog.OnWndMsg(message, wParam, lParam, &result);
        const bool wantsDefault = m_wantsDefault;
        m_wantsDefault = outer;
        if (!handled || wantsDefault) return FALSE;
        // These few return their result from the dialog procedure itself.
        if (message == WM_QUERYDRAGICON) return static_cast<INT_PTR>(result);
        ::SetWindowLongPtrA(m_hwnd, DWLP_MSGRESULT, result);
        // TRUE makes the dialog manager return the value stored in DWLP_MSGRESULT, so that must be
        // written first.
        return TRUE;
    }

    // The templates place both dialogs at 0,0: the main window goes to the
    // middle of the work area, the About box over its owner.
    void Centre() {
        RECT area{};
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
        // Copied because area may become the owner's rectangle below, while the limits remain
        // those of the work area.
        const RECT workArea = area;
        const HWND owner = ::GetWindow(m_hwnd, GW_OWNER);
        // A hidden or minimised owner has no useful place on the screen, so the work area is used
        // instead.
        if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner)) ::GetWindowRect(owner, &area);
        RECT window{};
        ::GetWindowRect(m_hwnd, &window);
        const int width = window.right - window.left;
        const int height = window.bottom - window.top;
        // With an owner from 1700 to 1900 and a width of 400, x is 1700 + (200 - 400) / 2 = 1600.
        // On a work area ending at 1920 the window would reach 2000, so x becomes 1520.
        int x = area.left + (area.right - area.left - width) / 2;
        int y = area.top + (area.bottom - area.top - height) / 2;
        // Over an owner near the edge, stay on the work area.
        if (x + width > workArea.right) x = workArea.right - width;
        if (y + height > workArea.bottom) y = workArea.bottom - height;
        // Left and top are checked last, so a window larger than the work area keeps its upper
        // left corner, and with it the title bar, in view.
        if (x < workArea.left) x = workArea.left;
        if (y < workArea.top) y = workArea.top;
        ::SetWindowPos(m_hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    fw::CDialogEx& m_dialog;
    bool m_main;
    HWND m_hwnd = nullptr;
    bool m_wantsDefault = false;
    // Owns the wrappers by control id; they hold window handles but do not destroy the windows.
    std::map<int, std::unique_ptr<fw::IControl>> m_controls;
    std::unique_ptr<PaintContext> m_paint;
};

}  // namespace

int RunModalDialog(fw::CDialogEx& dialog, HWND owner, bool mainWindow) {
    // The host can live on the stack because Run does not return before the dialog has ended.
    DialogHost host(dialog, mainWindow);
    return host.Run(owner);
}

}  // namespace win32
