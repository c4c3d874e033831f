/*
 * Gives each test case its own scratch folder under the system temp directory, plus small helpers
 * to read, write and list files. The folder is created empty on construction and removed with all
 * its contents on destruction, so a test only needs a TempDir local.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace test_support {

// A fresh folder per test case, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Outside a running test there is no test info, so the name falls back to "test".
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
        // The process id keeps parallel runs of the same binary apart; e.g. Suite.Case with pid
        // 4242 gives a folder name ending in -Suite.Case-4242.
        m_path = std::filesystem::temp_directory_path() / ("velto-" + name + "-" + std::to_string(::getpid()));
        // Clears leftovers from an earlier run that used the same pid and test name.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        // A destructor must not throw, so removal errors are swallowed.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}
