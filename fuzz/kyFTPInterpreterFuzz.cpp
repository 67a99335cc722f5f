// libFuzzer target: the FTP control channel's command lines. The first input
// byte chooses the log-in checks (bit 0: USER asks for a password, bit 1:
// users are accepted, bit 2: passwords are accepted); the rest is what the
// client sends. The interpreter's cycle loop runs on the calling thread over
// the whole input, its queue closed so that no read waits, until every line
// has had its cycle. Every reply must be one whole line ending in CR LF.
// Seeds: the sessions the FTP tests write with KY_FUZZ_SEED_DIR set
// (kyBaseTests_net, kyFTPInterpreterLines.FuzzSeeds).
#include "kyFTPInterpreter.h"
#include "kyFuzzSupport.h"
#include "kySerializeAdapterMux.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kyFuzzSupport::check;

/// Takes the interpreter's replies, each pushed as one block.
class FtpFuzzReplies : public kyInterpreterDataInterface
{
public:
    void push(unsigned char* data, unsigned int length) override
    {
        check(length >= 2 && data[length - 2] == '\r' && data[length - 1] == '\n');
        ++count;
    }
    unsigned int count = 0;
};

class FtpFuzzInterpreter : public kyFTPInterpreter
{
public:
    FtpFuzzInterpreter(unsigned char flags, unsigned int cycles) : m_flags(flags), m_cycles(cycles) {}
    ~FtpFuzzInterpreter() override { quitAndWait(); }

    bool usePassword() override { return (m_flags & 1) != 0; }
    bool checkUser() override { return (m_flags & 2) != 0; }
    bool checkPassword() override { return (m_flags & 4) != 0; }

protected:
    void onOK() override { counted(); }
    void onError() override { counted(); }
    void onNoMatch() override { counted(); }

private:
    /// Each cycle takes at least one line end, or the rest of the input:
    /// after as many cycles as the input has line ends (and two more) it is
    /// all read.
    void counted()
    {
        if (m_cycles == 0 || --m_cycles == 0)
            stop(false);
    }
    unsigned char m_flags;
    unsigned int m_cycles;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {});
    if (size < 1 || size > (1u << 18))
        return 0;
    unsigned int lineEnds = 0;
    for (size_t i = 1; i < size; ++i)
        lineEnds += data[i] == '\n' || data[i] == '\r';
    FtpFuzzReplies replies;
    kyRefPointer<FtpFuzzInterpreter> interpreter(new FtpFuzzInterpreter(data[0], lineEnds + 2));
    interpreter->setResponseInterface(&replies);
    std::vector<unsigned char> bytes(data + 1, data + size);
    interpreter->push(bytes.data(), static_cast<unsigned int>(bytes.size()));
    interpreter->getInputAdapter()->shutdown();
    interpreter->chain();
    // At most one reply per cycle.
    check(replies.count <= lineEnds + 2);
    interpreter->quitAndWait();
    return 0;
}
