#pragma once
// A fresh folder of the real file system made the working directory for the
// length of a test, as the program finds its command sets there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "framework/files.h"

namespace cmdset_test {

class WorkingFolder {
public:
    WorkingFolder() : m_previous(std::filesystem::current_path()) {
        std::mt19937_64 random(std::random_device{}() ^
                               static_cast<std::uint64_t>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()));
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        do {
            m_path = base / ("flashlyn-cmdset-" + std::to_string(random() % 1000000000));
        } while (!std::filesystem::create_directory(m_path));
        std::filesystem::current_path(m_path);
    }
    ~WorkingFolder() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // Writes `bytes` exactly as given (binary, no line-end translation).
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(m_path / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << name;
    }
    void MakeFolder(const std::string& name) const {
        ASSERT_TRUE(std::filesystem::create_directory(m_path / name)) << name;
    }

    // The working directory as the program's file layer reports it.
    static CString Current() {
        CString directory;
        EXPECT_TRUE(fw::FileApi().GetCurrentDirectory(directory));
        return directory;
    }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

}  // namespace cmdset_test
