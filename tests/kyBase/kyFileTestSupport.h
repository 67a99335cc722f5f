#ifndef KYFILETESTSUPPORT_H
#define KYFILETESTSUPPORT_H

// Helpers for the tests of files, file adapters, URLs and directories: a
// temporary directory removed with its contents, whole-file reads and writes
// with the standard library, and a comparison with the cmp tool.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>
#include <stdlib.h>
#include <sys/resource.h>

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

/// While it lives, no file of the process may grow beyond bytes: a write
/// past the limit fails with EFBIG (the signal it would raise is ignored),
/// as a full disk makes it fail. The limit and the signal's handler are
/// restored afterwards.
class kyFileSizeLimit
{
public:
    explicit kyFileSizeLimit(unsigned long long bytes)
    {
        m_saved = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_limit);
        struct rlimit tight = m_limit;
        tight.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~kyFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        ::signal(SIGXFSZ, m_saved);
    }
    kyFileSizeLimit(const kyFileSizeLimit&) = delete;
    kyFileSizeLimit& operator=(const kyFileSizeLimit&) = delete;

private:
    struct rlimit m_limit;
    void (*m_saved)(int);
};

/// The names in directory, sorted.
inline std::vector<std::string> kyDirectoryNames(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// True when the cmp tool finds both files equal.
inline bool kyCmpEqual(const std::string& a, const std::string& b)
{
    const std::string command = "cmp -s '" + a + "' '" + b + "'";
    return std::system(command.c_str()) == 0;
}

#endif
