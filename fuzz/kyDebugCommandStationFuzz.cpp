// libFuzzer target: the debug command station's lines. The first input byte
// chooses the station (bit 0: echo, bit 1: key commands allowed, bit 2:
// answers to lines that match no command); the rest is what the peer types,
// delivered in passes of the station's reader split at 0xFF bytes. After
// each pass exec runs the complete lines through the command grammar on the
// calling thread. The stream is a memory adapter in front of a sink, and the
// key hives are files in a temporary directory, so the key commands touch
// nothing of the user. Seeds: the sessions the station tests write with
// KY_FUZZ_SEED_DIR set (kyBaseTests_net, kyDebugCommandStation.FuzzSeeds).
#include "kyDebugCommandStation.h"
#include "kyFuzzSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kyFuzzSupport::check;

/// Reads what the peer typed in one pass; what the station writes is counted.
class StationFuzzStream : public kySerializeAdapter
{
public:
    void deliver(const unsigned char* data, unsigned int count)
    {
        m_input.assign(data, data + count);
        m_at = 0;
    }
    bool useDeepCopy() const override { return false; }
    unsigned long long written = 0;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(const unsigned char*, unsigned int len) override { written += len; }
    void write_imp(unsigned char) override { ++written; }
    unsigned int read_imp(unsigned char* data, unsigned int len) override
    {
        const unsigned int n = len < length_imp() ? len : length_imp();
        for (unsigned int i = 0; i < n; ++i) {
            if (data)
                data[i] = m_input[m_at];
            ++m_at;
        }
        return n;
    }
    unsigned char read_imp() override { return m_at < m_input.size() ? m_input[m_at++] : 0; }
    unsigned int length_imp() override { return static_cast<unsigned int>(m_input.size() - m_at); }

private:
    std::vector<unsigned char> m_input;
    size_t m_at = 0;
};

class StationFuzzTarget : public kyDebugCommandStation
{
public:
    StationFuzzTarget(StationFuzzStream* stream, bool echo) : kyDebugCommandStation("null:", echo)
    {
        kyCommandStation::m_adapter = stream;
    }
    using kyCommandStation::readPass;
};

/// The temporary directory of the key hives.
char s_stationFuzzFolder[] = "/tmp/kyDebugCommandStationFuzz-XXXXXX";

/// Points the key hives at files of a fresh temporary directory, removed
/// when the run ends.
void stationFuzzHives()
{
    check(::mkdtemp(s_stationFuzzFolder) != nullptr);
    for (const char* variable : {"TOLVANE_USER_HIVE", "TOLVANE_MACHINE_HIVE", "TOLVANE_CLASSES_HIVE"})
        ::setenv(variable, (std::string(s_stationFuzzFolder) + "/" + variable + ".reg").c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(s_stationFuzzFolder, ignored);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce(stationFuzzHives);
    if (size < 1 || size > (1u << 18))
        return 0;
    const unsigned char flags = data[0];
    kyRefPointer<StationFuzzStream> stream(new StationFuzzStream);
    kyRefPointer<StationFuzzTarget> station(new StationFuzzTarget(stream.get(), (flags & 1) != 0));
    station->setAllowKeyCommands((flags & 2) != 0);
    station->setUseNoMatchResponse((flags & 4) != 0);
    // The first pass writes the prompt, the next one enables input.
    station->readPass();
    size_t at = 1;
    while (at <= size) {
        size_t end = at;
        while (end < size && data[end] != 0xFF)
            ++end;
        stream->deliver(data + at, static_cast<unsigned int>(end - at));
        station->readPass();
        check(stream->length() == 0);
        station->exec();
        at = end + 1;
    }
    return 0;
}
