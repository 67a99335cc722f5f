#ifndef KYBRIDGETESTSUPPORT_H
#define KYBRIDGETESTSUPPORT_H

// Helpers shared by the base bridge's tests: handles the test owns, result
// texts as UTF-8, outside programs (Python, xmllint) run on files.

#include "kyBaseBridgeTypes.h"
#include "kyBridgeReference.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kyBridgeTestSupport {

/// A handle the test owns: referenced when made, released at the end, as a
/// host does with the handles it keeps.
class Held
{
public:
    explicit Held(kyBridgeHandle handle) : m_handle(handle) { Reference_ref(m_handle); }
    ~Held() { Reference_unref(m_handle); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    kyBridgeHandle get() const { return m_handle; }
    operator kyBridgeHandle() const { return m_handle; }

private:
    kyBridgeHandle m_handle;
};

/// A UTF-16 text as UTF-8 (surrogate pairs joined), "<null>" for null.
inline std::string utf8(const char16_t* text)
{
    if (!text)
        return "<null>";
    std::string out;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        unsigned int c = text[i];
        if (c >= 0xD800u && c <= 0xDBFFu && text[i + 1] >= 0xDC00u && text[i + 1] <= 0xDFFFu) {
            c = 0x10000u + ((c - 0xD800u) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        if (c < 0x80u) {
            out += static_cast<char>(c);
        } else if (c < 0x800u) {
            out += static_cast<char>(0xC0u | (c >> 6));
            out += static_cast<char>(0x80u | (c & 0x3Fu));
        } else if (c < 0x10000u) {
            out += static_cast<char>(0xE0u | (c >> 12));
            out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            out += static_cast<char>(0x80u | (c & 0x3Fu));
        } else {
            out += static_cast<char>(0xF0u | (c >> 18));
            out += static_cast<char>(0x80u | ((c >> 12) & 0x3Fu));
            out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            out += static_cast<char>(0x80u | (c & 0x3Fu));
        }
    }
    return out;
}

/// An ASCII text as UTF-16.
inline std::u16string u16(const char* text)
{
    std::u16string out;
    for (; *text; ++text)
        out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

/// A UTF-8 text as UTF-16 (characters beyond 16 bits as surrogate pairs).
inline std::u16string u16utf8(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t size = lead < 0x80u ? 1 : lead < 0xE0u ? 2 : lead < 0xF0u ? 3 : 4;
        unsigned int c = size == 1 ? lead : lead & (0x7Fu >> size);
        for (std::size_t k = 1; k < size && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += size;
        if (c >= 0x10000u) {
            c -= 0x10000u;
            out += static_cast<char16_t>(0xD800u + (c >> 10));
            out += static_cast<char16_t>(0xDC00u + (c & 0x3FFu));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

/// A file in a fresh temporary directory, removed with the object.
class TempFile
{
public:
    explicit TempFile(const std::string& name)
    {
        std::random_device random;
        m_directory = std::filesystem::temp_directory_path() / ("kyBridgeTest-" + std::to_string(random()));
        std::filesystem::create_directories(m_directory);
        m_path = m_directory / name;
    }
    ~TempFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& directory() const { return m_directory; }
    void write(const std::string& content) const { std::ofstream(m_path, std::ios::binary) << content; }

private:
    std::filesystem::path m_directory;
    std::filesystem::path m_path;
};

/// Runs a shell command and returns what it wrote to standard output; its
/// exit status goes to status (-1 when it could not be started).
inline std::string runCommand(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    const int raw = ::pclose(pipe);
    status = raw == -1 ? -1 : (raw >> 8) & 0xFF;
    return output;
}

} // namespace kyBridgeTestSupport

#endif
