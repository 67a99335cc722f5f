// libFuzzer target: the lexer, on tokens and on characters, with every
// option, in 8-bit, UTF-8 and UTF-16 input, over a memory adapter and over a
// queue fed in pieces. Whatever the input:
// - reading never fails (no exception, nothing read past the data: a memory
//   adapter reports no error, a queue never runs dry under a read);
// - every token consumes input, and the scanned bytes of all tokens add up
//   to the bytes consumed (the scan budget counts the same bytes);
// - a token given back with pushBack scans the same again and leaves the
//   adapter where it was;
// - a queue fed all at once reads the same tokens as a memory adapter;
// - a number token has the value kyString's conversions give its text.
//
// Input layout: byte 0 options (bit 0 strings, 1 hash comments, 2 sets,
// 3 no escapes, 4 plain identifiers, 5 every character a token, 6 hex mode,
// 7 no slash comments); byte 1 encoding (bits 0-1: 8-bit, UTF-8, UTF-16LE,
// UTF-16BE; bit 2 detect a UTF-16 mark, bit 3 detect a UTF-8 mark), decimal
// point (bits 4-5: ".", ",", both, "e"), bit 6 queue fed in pieces, bit 7 no
// block comments; byte 2 piece size (low nibble + 1) and scan budget (high
// nibble; 0 none, else 3 per step). The rest is the data.
#include "kyFuzzSupport.h"
#include "kyMessage.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeLex.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kyFuzzSupport::check;
using kyFuzzSupport::Silence;

struct Settings
{
    unsigned char options;
    unsigned char encoding;
    unsigned short decimalPoint;
    bool pieces;
    unsigned int pieceSize;
    unsigned int budget;
};

void configure(kySerializeLex& lex, const Settings& settings)
{
    const unsigned char o = settings.options;
    lex.useStrings(o & 0x01);
    lex.useHashComment(o & 0x02 ? 1 : 0);
    lex.useSet(o & 0x04 ? 1 : 0);
    lex.useEscape(o & 0x08 ? 0 : 1);
    lex.usePlainIdentifier(o & 0x10 ? 1 : 0);
    lex.useTokensOnly(o & 0x20 ? 1 : 0);
    lex.useHexMode(o & 0x40 ? 1 : 0);
    lex.useSlashComment(o & 0x80 ? 0 : 1);
    lex.useComment(settings.encoding & 0x80 ? 0 : 1);
    lex.useDecimalToken(settings.decimalPoint);
    switch (settings.encoding & 3) {
    case 1: lex.useUtf8(1); break;
    case 2: lex.useUnicode(1, 0); break;
    case 3: lex.useUnicode(1, 1); break;
    default: break;
    }
    if (settings.budget)
        lex.setMaxScanTokens(settings.budget);
}

kySerializeLex makeLexer(const Settings& settings)
{
    kySerializeLex lex(settings.encoding & 0x04 ? 1 : 0, settings.encoding & 0x08 ? 1 : 0);
    configure(lex, settings);
    return lex;
}

/// One token as read: kind, value and scanned size.
struct Token
{
    kyLexTokenData data;
    unsigned int scanned;
    bool operator==(const Token& other) const
    {
        return data.getType() == other.data.getType() && data.sameValue(other.data) && scanned == other.scanned;
    }
};

/// A number token's value against kyString's reading of the token's text.
void checkNumber(const kySerializeLex& lex, const Settings& settings)
{
    const kyLexDataType type = lex.getDataType();
    if (!(type & (KY_LEX_INTEGER | KY_LEX_LONG_INTEGER | KY_LEX_REAL)) || (settings.options & 0x40))
        return;
    const kyString text = lex.getScannedBuffer();
    const double real = text.real(settings.decimalPoint);
    if (type == KY_LEX_LONG_INTEGER) {
        check(real == static_cast<double>(lex.getInt64()));
        if (settings.decimalPoint == '.')
            check(text.num() == lex.getInt64());
    } else {
        check(real == lex.getNumber());
        if (settings.decimalPoint == '.')
            check(text.num() == kyArgument::truncateToInt64(lex.getNumber()));
    }
}

/// Reads tokens until the lexer finds none, giving each one back and reading
/// it again. Returns the tokens; scannedBytes sums their scanned sizes.
std::vector<Token> readTokens(kySerializeLex& lex, kySerializeAdapter& adapter, const Settings& settings,
                              unsigned long long& scannedBytes)
{
    std::vector<Token> tokens;
    for (;;) {
        const unsigned int before = adapter.length();
        lex.read(&adapter);
        if (lex.getDataType() == KY_LEX_NONE)
            return tokens;
        const unsigned int after = adapter.length();
        const Token token{lex.getTokenData(), lex.getScannedSize()};
        check(after < before);
        check(token.scanned == before - after);
        checkNumber(lex, settings);

        lex.pushBack(&adapter);
        check(adapter.length() == before);
        check(lex.getScannedSize() == 0);
        lex.read(&adapter);
        check(adapter.length() == after);
        check(Token{lex.getTokenData(), lex.getScannedSize()} == token);

        scannedBytes += token.scanned;
        tokens.push_back(token);
    }
}

/// Characters one at a time, every third one given back and read again.
void readCharacters(const std::string& data, const Settings& settings)
{
    std::string bytes = data;
    kySerializeAdapterMemory adapter(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kySerializeLex lex = makeLexer(settings);
    lex.detectEncoding(&adapter);
    unsigned int count = 0;
    while (adapter.hasData(lex.getTokenSize())) {
        const unsigned int before = adapter.length();
        const char16_t character = lex.getLexToken(&adapter);
        check(adapter.length() < before);
        if (++count % 3 == 0) {
            lex.pushBack(&adapter, character);
            check(lex.getLexToken(&adapter) == character);
        }
    }
    check(!adapter.hasError());
}

void run(const std::string& data, const Settings& settings)
{
    // Memory adapter.
    std::string bytes = data;
    kySerializeAdapterMemory memory(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kySerializeLex lex = makeLexer(settings);
    lex.detectEncoding(&memory);
    const unsigned int start = memory.length();
    unsigned long long scanned = 0;
    const std::vector<Token> tokens = readTokens(lex, memory, settings, scanned);
    check(!memory.hasError());
    check(scanned == start - memory.length());
    if (!settings.budget)
        check(memory.length() < lex.getTokenSize());

    // Queue adapter: all at once (the same tokens) or in pieces.
    kySerializeAdapterQueue* queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO);
    kyRefPointer<kySerializeAdapter> keep(queue);
    kySerializeLex queueLex = makeLexer(settings);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    const unsigned int size = static_cast<unsigned int>(data.size());
    const unsigned int piece = settings.pieces ? settings.pieceSize : (size ? size : 1);
    unsigned long long written = 0;
    unsigned long long queueScanned = 0;
    unsigned long long mark = 0;
    bool detected = false;
    std::vector<Token> queueTokens;
    for (unsigned int at = 0; at < size || !detected; at += piece) {
        const unsigned int n = at < size ? (size - at < piece ? size - at : piece) : 0;
        queue->write(p + at, n);
        written += n;
        if (!detected) {
            queueLex.detectEncoding(queue);
            mark = written - queue->length();
            detected = true;
        }
        const std::vector<Token> more = readTokens(queueLex, *queue, settings, queueScanned);
        queueTokens.insert(queueTokens.end(), more.begin(), more.end());
        check(queueScanned + mark == written - queue->length());
    }
    if (!settings.pieces)
        check(queueTokens == tokens);

    readCharacters(data, settings);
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
    if (size < 3 || size >= 0xffff)
        return 0;
    static const unsigned short points[4] = {'.', ',', kySerializeLex::DECIMAL_POINT_OR_COMMA, 'e'};
    Settings settings;
    settings.options = data[0];
    settings.encoding = data[1];
    settings.decimalPoint = points[(data[1] >> 4) & 3];
    settings.pieces = (data[1] & 0x40) != 0;
    settings.pieceSize = (data[2] & 0x0F) + 1u;
    settings.budget = (data[2] >> 4) * 3u;
    run(std::string(reinterpret_cast<const char*>(data + 3), size - 3), settings);
    return 0;
}
