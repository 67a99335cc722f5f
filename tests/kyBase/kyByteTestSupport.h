#ifndef KYBYTETESTSUPPORT_H
#define KYBYTETESTSUPPORT_H

// Byte-level helpers shared by the stream, wrapper and filter tests.
#include "kySerializeAdapter.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kyTestSupport {

typedef std::vector<unsigned char> Bytes;

/// Takes every byte the adapter has left, one at a time.
inline Bytes drain(kySerializeAdapter& adapter)
{
    Bytes bytes;
    while (adapter.length() != 0)
        bytes.push_back(adapter.read());
    return bytes;
}

/// Takes every byte the adapter has left, as text.
inline std::string readText(kySerializeAdapter& adapter)
{
    std::string text;
    while (adapter.length() != 0)
        text.push_back(static_cast<char>(adapter.read()));
    return text;
}

/// The bytes data writes.
inline Bytes written(kySerializeData& data)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    data.write(&queue);
    return drain(queue);
}

/// The contents of a file under the test data folder.
inline Bytes readDataFile(const char* name)
{
    std::ifstream in(std::string(KY_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A FIFO stream holding bytes.
class ByteStream : public kySerializeAdapterQueue
{
public:
    explicit ByteStream(const Bytes& bytes = Bytes()) : kySerializeAdapterQueue(KY_QUEUE_FIFO)
    {
        if (!bytes.empty())
            kySerializeAdapter::write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
    /// Takes every byte that is left.
    Bytes rest() { return drain(*this); }
};

/// bytes as lower-case hexadecimal digits (the form the Python oracles print).
inline std::string hexText(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

/// The bytes of hexadecimal text, up to its first line end.
inline Bytes hexBytes(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace kyTestSupport

#endif
