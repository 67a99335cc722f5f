// libFuzzer target: kyString::format with arbitrary format texts and up to 16
// arguments of every kind, plus the escape round trip of the same bytes.
//
// Input layout: byte 0 = argument count (mod 17); per argument one kind byte
// and eight payload bytes (strings take their length from the payload's first
// byte and their bytes from the end of the input); the rest is the format.
#include "kyMessage.h"
#include "kyString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Reader
{
    const uint8_t* data;
    size_t size;

    bool take(void* out, size_t n)
    {
        if (size < n)
            return false;
        std::memcpy(out, data, n);
        data += n;
        size -= n;
        return true;
    }
    /// Bytes from the end of the input, so that the format keeps its start.
    std::string takeBack(size_t n)
    {
        if (n > size)
            n = size;
        std::string s(reinterpret_cast<const char*>(data + size - n), n);
        size -= n;
        return s;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The warnings of faulty formats are expected here: keep the console quiet.
    kyMessage::setMessageLevel(KY_MESSAGE_ALWAYS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    uint8_t count = 0;
    in.take(&count, 1);
    count %= 17;

    std::vector<kyString> strings;
    std::vector<std::u16string> wideTexts;
    strings.reserve(16);
    wideTexts.reserve(16);
    std::vector<kyArgument> args(16);
    for (unsigned int k = 0; k < count; ++k) {
        uint8_t kind = 0;
        uint64_t payload = 0;
        if (!in.take(&kind, 1) || !in.take(&payload, 8))
            break;
        double number;
        std::memcpy(&number, &payload, 8);
        switch (kind % 9) {
        case 0: args[k] = kyArgument(static_cast<int>(payload)); break;
        case 1: args[k] = kyArgument(number); break;
        case 2: args[k] = kyArgument(static_cast<long long>(payload)); break;
        case 3: args[k] = kyArgument(static_cast<unsigned long long>(payload)); break;
        case 4: args[k] = kyArgument(static_cast<double>(static_cast<int16_t>(payload))); break;
        case 5: {
            const std::string raw = in.takeBack(payload & 0xFF);
            strings.emplace_back(raw.data(), static_cast<unsigned short>(raw.size()));
            args[k] = kyArgument(strings.back());
            break;
        }
        case 6: {
            // A pointer argument must be readable as both an 8-bit and a
            // 16-bit text (%s or %S): zero padding after the bytes, in a
            // buffer aligned for 16-bit units.
            const std::string raw = in.takeBack(payload & 0xFF);
            std::u16string padded(raw.size() / 2 + 2, u'\0');
            std::memcpy(padded.data(), raw.data(), raw.size());
            wideTexts.push_back(padded);
            args[k] = kyArgument(static_cast<const void*>(wideTexts.back().c_str()));
            break;
        }
        case 7: {
            const std::string raw = in.takeBack((payload & 0xFF) * 2);
            std::u16string wide(raw.size() / 2, u'\0');
            std::memcpy(wide.data(), raw.data(), wide.size() * 2);
            wideTexts.push_back(wide);
            args[k] = kyArgument(static_cast<const void*>(wideTexts.back().c_str()));
            break;
        }
        default: args[k] = kyArgument(static_cast<const void*>(nullptr)); break;
        }
    }

    const size_t formatSize = in.size > 65535 ? 65535 : in.size;
    const kyString format(reinterpret_cast<const char*>(in.data), static_cast<unsigned short>(formatSize));
    kyString result;
    result.format(format, args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9],
                  args[10], args[11], args[12], args[13], args[14], args[15]);
    if (result.hash() != kyString::hash(result.getString(), result.length()))
        std::abort();
    if (result.length() != 0 && std::strlen(result.getString()) > result.length())
        std::abort();

    // Escapes come back unchanged.
    if (format.length() < 16000) {
        const kyString escaped = format.convertCtrlToText(1);
        const kyString back = escaped.convertTextToCtrl();
        if (back.length() != format.length() || std::memcmp(back.getString(), format.getString(), format.length()) != 0)
            std::abort();
    }
    return 0;
}
