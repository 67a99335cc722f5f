// The non-template half of the grammar engine: the compiler of grammar
// source, the splitting of definitions and the readable form of rules.
#include "kyParserFunction.h"

#include "kyMessage.h"
#include "kyStringTokenizer.h"
#include <cstring>

namespace kyParserFunctionImplementation {

namespace {

bool isTrimChar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

kyString trimmed(const char* text, unsigned int length)
{
    unsigned int start = 0;
    while (start < length && isTrimChar(text[start]))
        ++start;
    while (length > start && isTrimChar(text[length - 1]))
        --length;
    return kyString(text + start, static_cast<unsigned short>(length - start));
}

void reportMalformed(const kyString& source, bool fromURL, int number)
{
    if (fromURL)
        kyMessage::message(KY_MESSAGE_WARNING, "Malformed rule in parser url:%s rule nr:%d", source, number);
    else
        kyMessage::message(KY_MESSAGE_WARNING, "Malformed rule in parser string:%s rule nr:%d", source, number);
}

} // namespace

bool splitDefinition(const kyString& text, kyString& name, kyString& expression)
{
    const char* s = text.getString();
    const unsigned int length = text.length();
    const char* found = nullptr;
    for (unsigned int i = 0; i + 2 < length; ++i) {
        if (s[i] == ':' && s[i + 1] == ':' && s[i + 2] == '=') {
            found = s + i;
            break;
        }
    }
    if (found) {
        name = trimmed(s, static_cast<unsigned int>(found - s));
        expression = trimmed(found + 3, static_cast<unsigned int>(length - (found - s) - 3));
    }
    if (!found || name.isEmpty() || expression.isEmpty()) {
        kyMessage::message(KY_MESSAGE_WARNING, "Malformed rule in parser -> '%s'", text);
        return false;
    }
    return true;
}

bool isUtf8Text(const char* text, unsigned int length)
{
    bool wide = false;
    unsigned int i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned int need;
        if (c < 0x80)
            need = 0;
        else if (c >= 0xC2 && c < 0xE0)
            need = 1;
        else if (c >= 0xE0 && c < 0xF0)
            need = 2;
        else
            return false;
        for (unsigned int k = 1; k <= need; ++k) {
            if (i + k >= length || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        wide = wide || need > 0;
        i += need + 1;
    }
    return wide;
}

bool compileGrammar(kyGrammarCompilerSink& sink, kySerializeAdapter* adapter, const kyString& source, bool fromURL,
                    bool utf8)
{
    kySerializeLex lex(1, 1);
    lex.useStrings(1);
    lex.useSet(1);
    lex.useEscape(0);
    lex.useComment(1);
    lex.useSlashComment(1);
    lex.useHashComment(0);
    lex.useDecimalToken('.');
    if (utf8)
        lex.useUtf8(1);

    bool ok = true;
    int number = 1;
    kyString text;
    for (;;) {
        lex.read(adapter);
        const kyLexDataType type = lex.getDataType();
        if (type == KY_LEX_NONE)
            break;
        switch (type) {
        case KY_LEX_TOKEN:
            if (static_cast<int>(lex.getNumber()) == ';') {
                if (!sink.storeRule(text)) {
                    reportMalformed(source, fromURL, number);
                    ok = false;
                }
                ++number;
                text = kyString();
            } else {
                text += lex.getScannedBuffer();
            }
            break;
        case KY_LEX_IDENTIFIER:
            text += sink.internName(lex.getText(), nullptr);
            break;
        case KY_LEX_STRING:
        case KY_LEX_SINGLE_QUOTE_STRING: {
            // Literals longer than their identifier are interned; the others
            // stay inline and leave no identifier behind.
            const kyString value = lex.getText();
            bool created = false;
            const kyString id = sink.internName(value, &created);
            if (id.length() < value.length()) {
                text += '"';
                text += id;
                text += '"';
            } else {
                text += '\'';
                text += value.convertCtrlToText(0);
                text += '\'';
                if (created)
                    sink.dropName(id);
            }
            break;
        }
        case KY_LEX_WHITE_SPACE:
            text += ' ';
            break;
        case KY_LEX_COMMENT:
            break;
        case KY_LEX_SET:
            text += '[';
            text += lex.getText();
            text += ']';
            break;
        default:
            text += lex.getScannedBuffer();
            break;
        }
    }
    if (std::strstr(text.getString(), "::=")) {
        if (!sink.storeRule(text)) {
            reportMalformed(source, fromURL, number);
            ok = false;
        }
    }
    return ok;
}

kyString readableRuleText(const kyString& expression, kyString (*lookup)(const void*, const kyString&),
                          const void* context)
{
    kyStringTokenizer tokens(expression);
    tokens.useStrings(1);
    tokens.useSet(1);
    tokens.useEscape(0);
    kyString result;
    for (;;) {
        const kyLexDataType type = tokens.getDataType(1);
        if (type == KY_LEX_NONE)
            break;
        switch (type) {
        case KY_LEX_IDENTIFIER: {
            const kyString text = lookup(context, tokens.getText());
            result += text.isEmpty() ? kyString("Missing Identifier") : text;
            break;
        }
        case KY_LEX_STRING: {
            const kyString text = lookup(context, tokens.getText());
            result += '"';
            result += text.isEmpty() ? kyString("Missing Identifier") : text;
            result += '"';
            break;
        }
        case KY_LEX_SINGLE_QUOTE_STRING:
            result += '\'';
            result += tokens.getText();
            result += '\'';
            break;
        case KY_LEX_WHITE_SPACE:
            result += ' ';
            break;
        case KY_LEX_SET:
            result += '[';
            result += tokens.getText();
            result += ']';
            break;
        default:
            result += tokens.getScannedBuffer();
            break;
        }
    }
    return result;
}

void decodeText(const char* text, unsigned int length, std::u16string& out)
{
    out.clear();
    out.reserve(length);
    unsigned int i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned int need = 0;
        unsigned int value = c;
        if (c >= 0xC0 && c < 0xE0) {
            need = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            need = 2;
            value = c & 0x0F;
        }
        bool valid = need > 0;
        for (unsigned int k = 1; valid && k <= need; ++k) {
            if (i + k >= length || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                valid = false;
        }
        if (need > 0 && valid) {
            for (unsigned int k = 1; k <= need; ++k)
                value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            out.push_back(static_cast<char16_t>(value));
            i += need + 1;
        } else {
            out.push_back(static_cast<char16_t>(c));
            ++i;
        }
    }
}

} // namespace kyParserFunctionImplementation
