#ifndef KYDISTTESTSUPPORT_H
#define KYDISTTESTSUPPORT_H

// Helpers shared by the distribution library's tests: hexadecimal byte
// texts, and running a program (Python peers, the probe programs) on given
// input and collecting its output lines.

#include "kyByteTestSupport.h"
#include "kySerializeAdapterMemory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

namespace kyDistTestSupport {

typedef kyTestSupport::Bytes Bytes;

inline std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

inline Bytes fromHex(const std::string& text)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

/// A text's bytes and one 0 byte, as stored names are written.
inline Bytes text0(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

/// The pieces one after the other.
inline Bytes cat(std::initializer_list<Bytes> pieces)
{
    Bytes bytes;
    for (const Bytes& piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

/// The stored form a value writes with its store(adapter), which must succeed.
template <class T>
Bytes stored(const T& value)
{
    kyTestSupport::ByteStream stream;
    EXPECT_TRUE(value.store(&stream));
    EXPECT_FALSE(stream.hasError());
    return stream.rest();
}

/// What restore(adapter) did with bytes in a memory block: its answer, the
/// adapter's error text and the bytes it left.
struct Restored
{
    bool ok;
    std::string error;
    unsigned int left;
};

template <class T>
Restored restoreFrom(T& value, Bytes bytes)
{
    kySerializeAdapterMemory memory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    const bool ok = value.restore(&memory);
    return {ok, memory.hasError() ? std::string(memory.getError().getString()) : std::string(), memory.length()};
}

/// Runs a shell command with input on its standard input and returns its
/// standard output split into lines (standard error passes through). The
/// command must succeed unless status is given, which receives its status.
inline std::vector<std::string> runLines(const std::string& command, const std::string& input = std::string(),
                                         int* status = nullptr)
{
    char path[] = "/tmp/kyDistTestInputXXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    ::close(fd);
    {
        std::ofstream out(path, std::ios::binary);
        out << input;
    }
    std::vector<std::string> lines;
    FILE* pipe = ::popen((command + " < " + path).c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe) {
        std::string line;
        for (int c; (c = std::fgetc(pipe)) != EOF;) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else
                line.push_back(static_cast<char>(c));
        }
        if (!line.empty())
            lines.push_back(line);
        const int result = ::pclose(pipe);
        if (status)
            *status = result;
        else
            EXPECT_EQ(result, 0) << command;
    }
    std::remove(path);
    return lines;
}

} // namespace kyDistTestSupport

#endif
