#pragma once
// The platform's files, passed through, except that the next open of one
// pinned path reads bytes given beforehand: the loader then loads exactly
// the bytes the command-line checks looked at, whatever happens to the file
// meanwhile.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "framework/files.h"

namespace cli {

class PinnedFileApi : public fw::IFileApi {
public:
    explicit PinnedFileApi(fw::IFileApi& platform) : m_platform(platform) {}

    // The next open of `path` reads `bytes`; the open after it the file again.
    void Pin(const CString& path, std::vector<std::uint8_t> bytes);
    // Forgets a pin not yet used; returns whether there was one.
    bool Unpin();

    bool GetCurrentDirectory(CString& directory) override;
    std::unique_ptr<fw::IFileSearch> FindFile(const CString& pattern) override;
    std::unique_ptr<fw::IReadFile> OpenForRead(const CString& path) override;
    fw::FileFailure LastFailure() const override { return m_platform.LastFailure(); }

private:
    struct Pinned {
        CString path;
        std::vector<std::uint8_t> bytes;
    };
    fw::IFileApi& m_platform;
    std::optional<Pinned> m_pinned;
};

}  // namespace cli
