#include "cmdset/read_file.h"

#include <algorithm>
#include <memory>

#include "cmdset/firmware_file.h"
#include "framework/files.h"

FileRead ReadCommandSetFile(const CString& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const std::unique_ptr<fw::IReadFile> file = fw::FileApi().OpenForRead(path);
    if (!file) return FileRead::Missing;
    // An unknown size (-1) counts as too large.
    const auto size = static_cast<std::uint64_t>(file->Size());
    if (size == 0 || size >= static_cast<std::uint64_t>(FILE_SIZE_LIMIT)) return FileRead::BadSize;
    // Room for the size given and a byte more, where the read meets the end
    // it expects; a file that grows meanwhile is read on, up to the limit.
    // (Not the limit's room at once: filling and faulting in 64 KB for every
    // press is most of a load's cost.)
    constexpr std::size_t kMost = FILE_SIZE_LIMIT - 1;
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(size) + 1, kMost));
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used == kMost) break;
            bytes.resize(kMost);
        }
        const std::size_t got = file->Read(bytes.data() + used, bytes.size() - used);
        if (got == 0) break;
        used += got;
    }
    bytes.resize(used);
    return FileRead::Ok;
}
