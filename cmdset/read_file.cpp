#include "cmdset/read_file.h"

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
    bytes.resize(FILE_SIZE_LIMIT - 1);
    std::size_t used = 0;
    while (used < bytes.size()) {
        const std::size_t got = file->Read(bytes.data() + used, bytes.size() - used);
        if (got == 0) break;
        used += got;
    }
    bytes.resize(used);
    return FileRead::Ok;
}
