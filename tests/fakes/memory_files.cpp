/*
 * Keeps folders as a set of whole paths and file contents in a map by whole path, so a folder's
 * entries are found by comparing parent paths rather than by walking a tree. Most calls first turn
 * their name into a whole path with Path, which depends on the current working directory. FindFile
 * and OpenForRead reset the stored failure, set it when they return null, and otherwise hand out
 * objects that hold their own copies, so later changes here do not reach a search or file already
 * open.
 */
#include "tests/fakes/memory_files.h"

#include <algorithm>
#include <vector>

namespace fake {

namespace {

// "/fw/a.bin" gives "/fw", while "/fw" itself gives an empty string, so the root is not listed as
// an entry of itself.
CString FolderOf(const CString& path) {
    const CString::size_type cut = path.rfind(fw::kPathSeparator);
    return cut == CString::npos ? CString() : path.substr(0, cut);
}

class MemorySearch : public fw::IFileSearch {
public:
    explicit MemorySearch(std::vector<CString> names) : m_names(std::move(names)) {}
    bool FindNextFile() override {
        ++m_at;
        // False already comes with the last entry, whose name is still to be read: with two names,
        // the first call returns true and the second false, both with a valid GetFileName.
        return m_at + 1 < m_names.size();
    }
    CString GetFileName() const override { return m_at < m_names.size() ? m_names[m_at] : ""; }

private:
    std::vector<CString> m_names;
    // The first FindNextFile wraps this to 0; until then GetFileName gives an empty name.
    std::size_t m_at = static_cast<std::size_t>(-1);
};

class MemoryReadFile : public fw::IReadFile {
public:
    explicit MemoryReadFile(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(m_bytes.size()); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, m_bytes.size() - m_at);
        std::copy_n(m_bytes.data() + m_at, n, buffer);
        m_at += n;
        return n;
    }

private:
    std::string m_bytes;
    std::size_t m_at = 0;
};

}  // namespace

#ifdef _WIN32
const CString MemoryFiles::kRoot = "C:\\fw";
#else
const CString MemoryFiles::kRoot = "/fw";
#endif

MemoryFiles::MemoryFiles() : m_current(kRoot), m_folders{kRoot} {}

CString MemoryFiles::Path(const CString& name) const {
    // The separator belongs to the prefix, so "/fwx" does not count as below "/fw" and is taken
    // from the working directory.
    if (name == kRoot || name.rfind(kRoot + fw::kPathSeparator, 0) == 0) return name;
    return m_current + fw::kPathSeparator + name;
}

void MemoryFiles::Write(const CString& name, const std::string& bytes) {
    m_files[Path(name)] = bytes;
}

void MemoryFiles::MakeFolder(const CString& name) {
    m_folders.insert(Path(name));
}

void MemoryFiles::Remove(const CString& name) {
    m_files.erase(Path(name));
}

void MemoryFiles::RemoveFolder(const CString& name) {
    const CString path = Path(name);
    const auto within = [&path](const CString& p) {
        return p == path || p.rfind(path + fw::kPathSeparator, 0) == 0;
    };
    std::erase_if(m_folders, within);
    std::erase_if(m_files, [&](const auto& file) { return within(file.first); });
    // Only the flag changes; making the folder again does not clear it, a successful
    // ChangeDirectory does.
    if (within(m_current)) m_currentGone = true;
}

bool MemoryFiles::ChangeDirectory(const CString& dir, std::string& why) {
    const CString path = Path(dir);
    if (m_folders.count(path) == 0) {
        why = "no such folder";
        return false;
    }
    m_current = path;
    m_currentGone = false;
    return true;
}

bool MemoryFiles::GetCurrentDirectory(CString& directory) {
    if (m_currentGone) return false;
    directory = m_current;
    return true;
}

void MemoryFiles::Deny(const CString& name) {
    // Only this exact path is marked: a denied folder cannot be listed, but a file in it still
    // opens. Removing the entry keeps the mark.
    m_denied.insert(Path(name));
}

// The pattern must be a whole path, as it does not go through Path.
std::unique_ptr<fw::IFileSearch> MemoryFiles::FindFile(const CString& pattern) {
    // The program only searches "<folder><separator>*.*": every entry of the folder.
    const CString folder = FolderOf(pattern);
    m_failure = fw::FileFailure();
    if (m_folders.count(folder) == 0) {
        m_failure = {fw::FileFailure::Cause::Missing, "No such file or directory"};
        return nullptr;
    }
    if (m_denied.count(folder) != 0) {
        m_failure = {fw::FileFailure::Cause::Denied, "Permission denied"};
        return nullptr;
    }
    // Like a real folder's, the entries begin with the folder and its parent.
    std::vector<CString> names = {".", ".."};
    // Only direct children match: for "/fw", "/fw/a" is listed as "a" and "/fw/a/b" is left out.
    for (const CString& f : m_folders)
        if (FolderOf(f) == folder) names.push_back(f.substr(folder.size() + 1));
    for (const auto& [path, bytes] : m_files)
        if (FolderOf(path) == folder) names.push_back(path.substr(folder.size() + 1));
    return std::make_unique<MemorySearch>(std::move(names));
}

std::unique_ptr<fw::IReadFile> MemoryFiles::OpenForRead(const CString& name) {
    // A name is taken from the working directory, as the system takes it.
    const CString path = Path(name);
    const auto file = m_files.find(path);
    m_failure = fw::FileFailure();
    // A folder's name also ends here as Missing, since only files are looked up.
    if (file == m_files.end()) {
        m_failure = {fw::FileFailure::Cause::Missing, "No such file or directory"};
        return nullptr;
    }
    if (m_denied.count(path) != 0) {
        m_failure = {fw::FileFailure::Cause::Denied, "Permission denied"};
        return nullptr;
    }
    return std::make_unique<MemoryReadFile>(file->second);
}

}  // namespace fake
