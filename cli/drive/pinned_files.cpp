#include "cli/drive/pinned_files.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

class BytesFile : public fw::IReadFile {
public:
    explicit BytesFile(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::int64_t Size() override { return static_cast<std::int64_t>(m_bytes.size()); }
    std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, m_bytes.size() - m_at);
        if (n > 0) std::memcpy(buffer, m_bytes.data() + m_at, n);
        m_at += n;
        return n;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

}  // namespace

void PinnedFileApi::Pin(const CString& path, std::vector<std::uint8_t> bytes) {
    m_pinned = Pinned{path, std::move(bytes)};
}

bool PinnedFileApi::Unpin() {
    const bool had = m_pinned.has_value();
    m_pinned.reset();
    return had;
}

bool PinnedFileApi::GetCurrentDirectory(CString& directory) {
    return m_platform.GetCurrentDirectory(directory);
}

std::unique_ptr<fw::IFileSearch> PinnedFileApi::FindFile(const CString& pattern) {
    return m_platform.FindFile(pattern);
}

std::unique_ptr<fw::IReadFile> PinnedFileApi::OpenForRead(const CString& path) {
    if (m_pinned && m_pinned->path == path) {
        auto file = std::make_unique<BytesFile>(std::move(m_pinned->bytes));
        m_pinned.reset();
        return file;
    }
    return m_platform.OpenForRead(path);
}

}  // namespace cli
