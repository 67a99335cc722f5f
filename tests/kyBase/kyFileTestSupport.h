#ifndef KYFILETESTSUPPORT_H
#define KYFILETESTSUPPORT_H

// Helpers for the tests of files, file adapters, URLs and directories: a
// temporary directory removed with its contents, whole-file reads and writes
// with the standard library, and a comparison with the cmp tool.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

class kyTempDirectory
{
public:
    kyTempDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kyfiletest-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        const char* made = ::mkdtemp(buffer.data());
        m_path = made ? made : "";
    }
    ~kyTempDirectory()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    kyTempDirectory(const kyTempDirectory&) = delete;
    kyTempDirectory& operator=(const kyTempDirectory&) = delete;

    const std::string& path() const { return m_path; }
    /// path + "/" + name
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// Bytes 0..255 repeating with a twist, so that offsets show in the data.
inline std::vector<unsigned char> kyPatternBytes(std::size_t count, unsigned int seed = 1)
{
    std::vector<unsigned char> bytes(count);
    unsigned int x = seed;
    for (std::size_t i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<unsigned char>((x >> 16) ^ i);
    }
    return bytes;
}

inline void kyWriteWholeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> kyReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// True when the cmp tool finds both files equal.
inline bool kyCmpEqual(const std::string& a, const std::string& b)
{
    const std::string command = "cmp -s '" + a + "' '" + b + "'";
    return std::system(command.c_str()) == 0;
}

#endif
