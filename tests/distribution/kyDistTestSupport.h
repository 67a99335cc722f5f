#ifndef KYDISTTESTSUPPORT_H
#define KYDISTTESTSUPPORT_H

// Helpers shared by the distribution library's tests: hexadecimal byte
// texts, and running a program (Python peers, the probe programs) on given
// input and collecting its output lines.

#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
