// libFuzzer target: the HTTP/1.x rules over any bytes. The client side
// reads the bytes as one received header block with what follows it; the
// server side as one pass of its message rule. Neither may crash, and the
// client side never hands more body bytes than a Content-Length allows nor
// lets its pending count pass the length.
//
// Input layout: the whole input is the message.
#include "kyFuzzSupport.h"
#include "kyBasicParser.h"
#include "kyError.h"
#include "kyHTTPMessageParser.h"
#include "kyMessage.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <vector>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

class BodyCounter : public kyHTTPMessageParser
{
public:
    explicit BodyCounter(const kyHTTPRulePolicy& policy) : kyHTTPMessageParser(m_tokens, policy) {}
    kyBasicParser& tokens() { return m_tokens; }
    unsigned long long bodyBytes = 0;

protected:
    void onMessageBody(const unsigned char*, unsigned int length) override { bodyBytes += length; }

private:
    kyBasicParser m_tokens;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Silence silence;
    static bool installed = false;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        installed = true;
    }
    if (size > 0x100000)
        return 0;
    std::vector<unsigned char> bytes(data, data + size);

    BodyCounter client(kyHTTPRulePolicy::client());
    client.parseInput(bytes.data(), static_cast<unsigned int>(bytes.size()));
    if (client.hasContentLength()) {
        check(client.bodyBytes <= client.getLastContentLength());
        check(client.getBodyBytesPending() <= client.getLastContentLength());
    }
    check(client.bodyBytes <= size);

    BodyCounter server(kyHTTPRulePolicy::server());
    kyRefPointer<kySerializeAdapterMemory> memory(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    server.tokens().setAdapter(memory.get());
    try {
        const kyParseResult result = server.parseMessage();
        check(result == KY_PARSE_OK || result == KY_PARSE_ERROR || result == KY_PARSE_NO_MATCH);
    } catch (kyBasicParseException) {
    } catch (const kyBaseError&) {
    }
    check(server.bodyBytes == 0);
    server.tokens().setAdapter(nullptr);
    return 0;
}
