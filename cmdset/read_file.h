#pragma once
// Reading a command-set file's bytes through the framework's file interface.

#include <cstdint>
#include <vector>

#include "framework/types.h"

enum class FileRead {
    Ok,
    Missing,  // it does not open
    BadSize,  // empty, FILE_SIZE_LIMIT bytes or more, or of no known size
};

// Reads the whole file at `path` into `bytes` (at most FILE_SIZE_LIMIT - 1
// of them, should it grow meanwhile).
FileRead ReadCommandSetFile(const CString& path, std::vector<std::uint8_t>& bytes);
