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

namespace {

/// Reads a rule's expression text in the order and with the positions the
/// evaluation used to read it, building the compiled form.
class RuleCompiler
{
public:
    RuleCompiler(const char* text, unsigned int length, kyRuleProgram& program)
        : m_text(text), m_length(length), m_pos(0), m_program(program)
    {
    }

    void compile()
    {
        m_program.length = m_length;
        m_program.expressions.emplace_back();
        expression(0);
    }

private:
    bool atEnd() const { return m_pos >= m_length; }
    char peek() const { return m_text[m_pos]; }
    void skipBlanks()
    {
        while (m_pos < m_length && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

    bool readNumber(unsigned int& value)
    {
        if (atEnd() || !isDigit(peek()))
            return false;
        value = 0;
        while (!atEnd() && isDigit(peek()))
            value = value * 10 + static_cast<unsigned int>(peek() - '0'), ++m_pos;
        return true;
    }

    bool readQuoted(char closing, unsigned int& start, unsigned int& length)
    {
        start = m_pos;
        while (m_pos < m_length) {
            const char c = m_text[m_pos];
            if (c == '\\' && m_pos + 1 < m_length && m_text[m_pos + 1] == closing) {
                m_pos += 2;
                continue;
            }
            if (c == closing) {
                length = m_pos - start;
                ++m_pos;
                return true;
            }
            ++m_pos;
        }
        return false;
    }

    /// Results as evaluating the text gave them: 1 read, 2 not standing
    /// here, 0 an error (nothing after it is read).
    int expression(unsigned int index)
    {
        m_program.expressions[index].start = m_pos;
        const unsigned int first = newSequence();
        m_program.expressions[index].first = first;
        unsigned int items = 0;
        if (!sequence(first, items))
            return 0;
        if (items == 0) {
            m_pos = m_program.expressions[index].start;
            return 2;
        }
        while (m_pos < m_length) {
            skipBlanks();
            if (atEnd() || peek() != '|')
                break;
            kyRuleExpression::Alternative alternative;
            alternative.barPos = m_pos;
            ++m_pos;
            alternative.afterPos = m_pos;
            alternative.sequence = newSequence();
            m_program.expressions[index].alternatives.push_back(alternative);
            unsigned int count = 0;
            if (!sequence(alternative.sequence, count))
                return 0;
            if (count == 0) {
                m_pos = alternative.afterPos;
                break;
            }
        }
        m_program.expressions[index].end = m_pos;
        return 1;
    }

    unsigned int newSequence()
    {
        m_program.sequences.emplace_back();
        return static_cast<unsigned int>(m_program.sequences.size() - 1);
    }

    bool sequence(unsigned int index, unsigned int& items)
    {
        while (!atEnd()) {
            unsigned int repetitionIndex = 0;
            const int r = repetition(repetitionIndex);
            m_program.sequences[index].items.push_back(kyRuleSequence::Item{repetitionIndex, m_pos, -1});
            if (r == 0)
                return false;
            if (r == 2)
                break;
            ++items;
            skipBlanks();
            m_program.sequences[index].items.back().blankPos = m_pos;
            if (!atEnd() && peek() == '-') {
                ++m_pos;
                const int d = newDifference();
                m_program.sequences[index].items.back().difference = d;
                if (!difference(d))
                    return false;
            }
        }
        return true;
    }

    int newDifference()
    {
        m_program.differences.emplace_back();
        return static_cast<int>(m_program.differences.size() - 1);
    }

    bool difference(int index)
    {
        m_program.differences[index].dashPos = m_pos;
        unsigned int repetitionIndex = 0;
        const int r = repetition(repetitionIndex);
        m_program.differences[index].repetition = repetitionIndex;
        m_program.differences[index].blankPos = m_pos;
        if (r == 0)
            return false;
        if (r == 1) {
            skipBlanks();
            m_program.differences[index].blankPos = m_pos;
            if (!atEnd() && peek() == '-') {
                ++m_pos;
                const int next = newDifference();
                m_program.differences[index].next = next;
                if (!difference(next))
                    return false;
            }
        }
        return true;
    }

    int repetitionError(unsigned int index, const char* format)
    {
        m_program.repetitions[index].kind = kyRuleRepetition::ERROR;
        m_program.repetitions[index].error = format;
        m_program.repetitions[index].errorPos = m_pos;
        return 0;
    }

    /// One number of "{min,max}" and the character after it: 1 read, 0 an
    /// error step or the cut at the end of the text.
    int rangeBound(unsigned int index, unsigned int& value, char closing)
    {
        static const char* const formats[] = {
            "Missing Min number in set {Min,Max} in rule '%s' at (Line:%d,Col:%d) -> %s",
            "Missing ',' in set {Min,Max} in rule '%s' at (Line:%d,Col:%d) -> %s",
            "Missing Max number in set {Min,Max} in rule '%s' at (Line:%d,Col:%d) -> %s",
            "Missing right '}' in set {Min,Max} in rule '%s' at (Line:%d,Col:%d) -> %s",
        };
        const unsigned int first = closing == ',' ? 0 : 2;
        skipBlanks();
        if (!readNumber(value))
            return repetitionError(index, formats[first]);
        skipBlanks();
        if (atEnd()) {
            m_program.repetitions[index].kind = kyRuleRepetition::CUT;
            return 0;
        }
        if (m_text[m_pos++] != closing)
            return repetitionError(index, formats[first + 1]);
        return 1;
    }

    int repetition(unsigned int& index)
    {
        m_program.repetitions.emplace_back();
        index = static_cast<unsigned int>(m_program.repetitions.size() - 1);
        unsigned int elementIndex = 0;
        const int r = element(elementIndex);
        kyRuleRepetition* repetition = &m_program.repetitions[index];
        repetition->element = elementIndex;
        repetition->pos = m_pos;
        if (r != 1)
            return r;
        skipBlanks();
        repetition->pos = m_pos;
        if (atEnd())
            return 1;
        const char c = m_text[m_pos++];
        switch (c) {
        case '+':
            repetition->kind = kyRuleRepetition::MANY;
            repetition->pos = m_pos;
            return 1;
        case '*':
            repetition->kind = kyRuleRepetition::ANY;
            repetition->pos = m_pos;
            return 1;
        case '?':
            repetition->kind = kyRuleRepetition::OPTIONAL;
            repetition->pos = m_pos;
            return 1;
        case '{': {
            // The text's own reading order: each number, then its closing
            // character, which the end of the text cuts off.
            unsigned int minimum = 0;
            unsigned int maximum = 0;
            int r = rangeBound(index, minimum, ',');
            if (r == 1)
                r = rangeBound(index, maximum, '}');
            if (r != 1)
                return r;
            if (maximum < minimum)
                return repetitionError(index, "Min>Max in set {Min,Max} in rule '%s' at (Line:%d,Col:%d) -> %s");
            repetition->kind = kyRuleRepetition::RANGE;
            repetition->minimum = minimum;
            repetition->maximum = maximum;
            repetition->pos = m_pos;
            return 1;
        }
        default:
            break;
        }
        --m_pos;
        if (isDigit(c)) {
            unsigned int count = 0;
            readNumber(count);
            repetition->kind = kyRuleRepetition::COUNT;
            repetition->maximum = count;
            repetition->pos = m_pos;
        }
        return 1;
    }

    int elementError(kyRuleElement& element, const char* format)
    {
        element.kind = kyRuleElement::ERROR;
        element.error = format;
        element.pos = m_pos;
        return 0;
    }

    int element(unsigned int& index)
    {
        m_program.elements.emplace_back();
        index = static_cast<unsigned int>(m_program.elements.size() - 1);
        kyRuleElement* element = &m_program.elements[index];
        skipBlanks();
        if (!atEnd()) {
            const char c = peek();
            if (isLetter(c)) {
                const unsigned int start = m_pos;
                while (!atEnd() && (isLetter(peek()) || isDigit(peek()) || peek() == '_'))
                    ++m_pos;
                element->kind = kyRuleElement::IDENT;
                element->text.assign(m_text + start, m_pos - start);
                element->index = identifierIndex(m_text + start, m_pos - start);
                element->pos = m_pos;
                return 1;
            }
            unsigned int start = 0;
            unsigned int length = 0;
            switch (c) {
            case '"':
                ++m_pos;
                if (!readQuoted('"', start, length))
                    return elementError(*element, "Unbalansed quote string in rule '%s' at (Line:%d,Col:%d) -> %s");
                element->kind = kyRuleElement::LITERAL;
                element->text.assign(m_text + start, length);
                element->index = identifierIndex(m_text + start, length);
                element->pos = m_pos;
                return 1;
            case '\'':
                ++m_pos;
                if (!readQuoted('\'', start, length))
                    return elementError(*element,
                                        "Unbalansed single quoted string in rule '%s' at (Line:%d,Col:%d) -> %s");
                element->kind = kyRuleElement::INLINE;
                inlineLiteral(m_text + start, length, element->literal);
                element->pos = m_pos;
                return 1;
            case '(': {
                ++m_pos;
                element->kind = kyRuleElement::GROUP;
                element->openPos = m_pos;
                m_program.expressions.emplace_back();
                const unsigned int expressionIndex = static_cast<unsigned int>(m_program.expressions.size() - 1);
                element->expression = expressionIndex;
                const int r = expression(expressionIndex);
                element = &m_program.elements[index];
                if (r == 0)
                    return 0;
                skipBlanks();
                if (!atEnd() && peek() == ')') {
                    ++m_pos;
                    element->closed = true;
                    element->closePos = m_pos;
                    return 1;
                }
                element->closePos = m_pos;
                element->error = "Missing right ')' in rule '%s' at (Line:%d,Col:%d) -> %s";
                return 0;
            }
            case '[':
                ++m_pos;
                if (!readQuoted(']', start, length))
                    return elementError(*element, "Unbalansed Set [] in rule '%s' at (Line:%d,Col:%d) -> %s");
                element->kind = kyRuleElement::SET;
                element->text.assign(m_text + start, length);
                element->pos = m_pos;
                return 1;
            case '$':
                ++m_pos;
                element->kind = kyRuleElement::CAPTURE;
                element->pos = m_pos;
                return 1;
            case '@':
                ++m_pos;
                element->kind = kyRuleElement::UNWIND;
                element->pos = m_pos;
                return 1;
            case '#':
                if (m_pos + 2 < m_length && m_text[m_pos + 1] == 'x' && isHex(m_text[m_pos + 2])) {
                    start = m_pos;
                    m_pos += 2;
                    while (!atEnd() && isHex(peek()))
                        ++m_pos;
                    element->kind = kyRuleElement::SET;
                    element->text.assign(m_text + start, m_pos - start);
                    element->pos = m_pos;
                    return 1;
                }
                break;
            case '/': {
                const int r = comment();
                if (r == 0)
                    return elementError(*element, "Unbalansed comment in rule '%s' at (Line:%d,Col:%d) -> %s");
                if (r == 1) {
                    element->kind = kyRuleElement::COMMENT;
                    element->pos = m_pos;
                    return 1;
                }
                break;
            }
            default:
                break;
            }
        }
        element->kind = kyRuleElement::ABSENT;
        element->pos = m_pos;
        return 2;
    }

    /// A comment, which may hold comments: 1 read, 2 none here, 0 unclosed.
    int comment()
    {
        if (m_length - m_pos < 2 || m_text[m_pos] != '/' || m_text[m_pos + 1] != '*')
            return 2;
        m_pos += 2;
        while (!atEnd()) {
            const int r = comment();
            if (r == 0)
                return 0;
            if (m_length - m_pos >= 2 && m_text[m_pos] == '*' && m_text[m_pos + 1] == '/') {
                m_pos += 2;
                return 1;
            }
            if (r == 2)
                ++m_pos;
        }
        return 0;
    }

    /// The text of a single-quoted literal: ASCII whose only escapes are
    /// quotes, question marks and backslashes is unescaped here, anything
    /// else through the string's own unescaping.
    static void inlineLiteral(const char* text, unsigned int length, std::u16string& out)
    {
        out.clear();
        if (length <= 64) {
            bool simple = true;
            for (unsigned int i = 0; i < length && simple; ++i) {
                unsigned char c = static_cast<unsigned char>(text[i]);
                if (c == '\\') {
                    if (i + 1 >= length)
                        simple = false;
                    else
                        c = static_cast<unsigned char>(text[++i]);
                    if (c != '"' && c != '\'' && c != '\\' && c != '?')
                        simple = false;
                }
                if (c >= 128)
                    simple = false;
                out.push_back(static_cast<char16_t>(c));
            }
            if (simple)
                return;
        }
        const kyString unescaped = kyString(text, static_cast<unsigned short>(length)).convertTextToCtrl();
        decodeText(unescaped.getString(), unescaped.length(), out);
    }

    const char* m_text;
    unsigned int m_length;
    unsigned int m_pos;
    kyRuleProgram& m_program;
};

} // namespace

void compileRule(const char* text, unsigned int length, kyRuleProgram& program)
{
    program = kyRuleProgram();
    RuleCompiler(text, length, program).compile();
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
