// The process-wide service slots. Each platform's entry point fills them
// before the first dialog runs; tests fill them with fakes.
#include "framework/services.h"

namespace fw {

namespace {
// Borrowed pointers, null until set; the accessors below dereference them, so a slot must be
// filled before its first use.
IApplication* g_app = nullptr;
ICommApi* g_comm = nullptr;
IFileApi* g_files = nullptr;

template <class T>
T* Swap(T*& slot, T* value) {
    T* old = slot;
    slot = value;
    return old;
}
}  // namespace

IApplication& App() {
    return *g_app;
}
IApplication* SetApp(IApplication* app) {
    return Swap(g_app, app);
}
ICommApi& CommApi() {
    return *g_comm;
}
ICommApi* SetCommApi(ICommApi* api) {
    return Swap(g_comm, api);
}
IFileApi& FileApi() {
    return *g_files;
}
IFileApi* SetFileApi(IFileApi* api) {
    return Swap(g_files, api);
}

// Each setter installs the new service and returns the old one, kept for the destructor. A null
// mainWindow leaves the current one alone, and m_setMainWindow remembers that, since the saved
// pointer may itself be null.
ScopedServices::ScopedServices(IApplication* app, ICommApi* comm, IFileApi* files,
                               IDialogWindow* mainWindow)
    : m_app(SetApp(app)),
      m_comm(SetCommApi(comm)),
      m_files(SetFileApi(files)),
      m_mainWindow(mainWindow ? SetMainWindow(mainWindow) : nullptr),
      m_setMainWindow(mainWindow != nullptr) {}

// Nested scopes must end in reverse order, or an outer service would be replaced by an inner one.
ScopedServices::~ScopedServices() {
    if (m_setMainWindow) SetMainWindow(m_mainWindow);
    SetApp(m_app);
    SetCommApi(m_comm);
    SetFileApi(m_files);
}

bool CFileFind::FindFile(const CString& pattern) {
    m_search = FileApi().FindFile(pattern);
    return m_search != nullptr;
}

bool CFileFind::FindNextFile() {
    // False also comes with the last entry, which is still to be read: two files give true, then
    // false.
    return m_search && m_search->FindNextFile();
}

CString CFileFind::GetFileName() const {
    return m_search ? m_search->GetFileName() : CString();
}

void CFileFind::Close() {
    m_search.reset();
}

}  // namespace fw
