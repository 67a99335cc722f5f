// libFuzzer target: the HTTP/1.x rules over any bytes. The client side
// reads the bytes as one received header block with what follows it; the
// server side as one pass of its message rule. Neither may crash, and the
// client side never hands more body bytes than a Content-Length allows nor
// lets its pending count pass the length. Both sides give the same
// results, positions, values and texts whether a header line goes through
// every field rule in order or straight to those its name can take.
//
// Input layout: the whole input is the message.
#include "kyFuzzSupport.h"
#include "kyBasicParser.h"
#include "kyError.h"
#include "kyHTTPMessageParser.h"
#include "kyMessage.h"
#include "kySerializeAdapterMemory.h"

#include <cstdint>
#include <string>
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

/// The same rules, header lines going straight to the rules that can take them.
class DispatchingBodyCounter : public BodyCounter
{
public:
    using BodyCounter::BodyCounter;
    unsigned int getReplacedHeaderRules() const override { return replacedHeaderRules<kyHTTPMessageParser>(this); }
};

/// What a pass leaves: the outcome, the reader's place and the values.
std::string state(BodyCounter& rules, const std::string& outcome)
{
    kyBasicParser& tokens = rules.tokens();
    const kyString& type = rules.getLastContentType();
    const kyString& base = rules.getLastContentBase();
    const kyString& error = tokens.getError();
    return outcome + '|' + std::string(error.getString(), error.length()) + '|' +
           std::to_string(tokens.getTokenPos()) + ',' + std::to_string(tokens.getLine()) + ',' +
           std::to_string(tokens.getColumn()) + ',' + std::to_string(tokens.getDroppedCount()) + ',' +
           std::to_string(tokens.getHistorySize()) + '|' + std::to_string(rules.getMajorVersion()) + '.' +
           std::to_string(rules.getMinorVersion()) + ',' + std::to_string(rules.getLastContentLength()) + ',' +
           std::to_string(rules.getLastErrorCode()) + ',' + std::to_string(rules.bodyBytes) + ',' +
           std::to_string(rules.getBodyBytesPending()) + ',' + std::to_string(rules.isChunked()) + '|' +
           std::string(type.getString(), type.length()) + '|' + std::string(base.getString(), base.length());
}

/// The client side's pass over bytes.
std::string clientPass(BodyCounter& client, std::vector<unsigned char>& bytes)
{
    kyString error;
    try {
        error = client.parseInput(bytes.data(), static_cast<unsigned int>(bytes.size()));
    } catch (const kyBaseError& failure) {
        // A give-back larger than a small token history holds.
        error = kyString("error ") + failure.getErrorString();
    }
    if (client.hasContentLength()) {
        check(client.bodyBytes <= client.getLastContentLength());
        check(client.getBodyBytesPending() <= client.getLastContentLength());
    }
    check(client.bodyBytes <= bytes.size());
    return state(client, std::string(error.getString(), error.length()));
}

/// The server side's pass over bytes.
std::string serverPass(BodyCounter& server, std::vector<unsigned char>& bytes)
{
    kyRefPointer<kySerializeAdapterMemory> memory(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    server.tokens().setAdapter(memory.get());
    std::string outcome;
    try {
        const kyParseResult result = server.parseMessage();
        check(result == KY_PARSE_OK || result == KY_PARSE_ERROR || result == KY_PARSE_NO_MATCH);
        outcome = std::to_string(result);
    } catch (kyBasicParseException code) {
        outcome = "exception " + std::to_string(code);
    } catch (const kyBaseError& error) {
        outcome = std::string("error ") + error.getErrorString().getString();
    }
    check(server.bodyBytes == 0);
    server.tokens().setAdapter(nullptr);
    return state(server, outcome);
}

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

    // A small token history on some inputs, so that reading drops tokens;
    // UTF-8 text on some.
    const unsigned int history = size > 0 && (data[0] & 1) ? 1u + data[0] / 8u : 0u;
    const bool utf8 = size > 0 && (data[0] & 2);
    for (const kyHTTPRulePolicy* policy : {&kyHTTPRulePolicy::client(), &kyHTTPRulePolicy::server()}) {
        BodyCounter ordered(*policy);
        DispatchingBodyCounter dispatched(*policy);
        for (BodyCounter* rules : {static_cast<BodyCounter*>(&ordered), static_cast<BodyCounter*>(&dispatched)}) {
            if (history)
                rules->tokens().setMaxBufferSize(history);
            rules->tokens().useUtf8(utf8 ? 1 : 0);
        }
        const bool client = policy == &kyHTTPRulePolicy::client();
        std::vector<unsigned char> copy(bytes);
        const std::string first = client ? clientPass(ordered, bytes) : serverPass(ordered, bytes);
        const std::string second = client ? clientPass(dispatched, copy) : serverPass(dispatched, copy);
        check(first == second);
    }
    return 0;
}
