// The non-template half of the grammar engine: the compiler of grammar
// source, the splitting of definitions and the readable form of rules.
#include "kyParserFunction.h"

#include "kyMessage.h"
#include "kyStringTokenizer.h"
#include <cstring>

namespace kyParserFunctionImplementation {

namespace {

// Decides which characters trimmed() cuts from both ends. Line breaks count as blanks here, while
// RuleCompiler::skipBlanks() accepts spaces and tabs alone.
bool isTrimChar(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Moves both ends inwards over blanks and copies what is left. Both loops compare start with
// length, so text made up wholly of blanks stops at start == length and gives an empty string;
// splitDefinition() relies on that to refuse a missing name or expression.
kyString trimmed(const char* text, unsigned int length)
{
    unsigned int start = 0;
    while (start < length && isTrimChar(text[start]))
        ++start;
    while (length > start && isTrimChar(text[length - 1]))
        --length;
    return kyString(text + start, static_cast<unsigned short>(length - start));
}

// The fromURL flag changes just the wording: source is either the place the grammar was read from
// or the grammar text itself. The rule number is the one-based count kept by compileGrammar().
void reportMalformed(const kyString& source, bool fromURL, int number)
{
    if (fromURL)
        kyMessage::message(KY_MESSAGE_WARNING, "Malformed rule in parser url:%s rule nr:%d", source, number);
    else
        kyMessage::message(KY_MESSAGE_WARNING, "Malformed rule in parser string:%s rule nr:%d", source, number);
}

} // namespace

// Cuts at the first "::=", so a later one stays in the expression. For "a ::= b" the mark is at
// offset 2: the name comes from the two characters before it, and the expression from the 7 - 2 -
// 3 = 2 characters after it, both trimmed. Without a mark the outputs are left untouched; with a
// mark but an empty side they have been overwritten although the result is false.
bool splitDefinition(const kyString& text, kyString& name, kyString& expression)
{
    const char* s = text.getString();
    const unsigned int length = text.length();
    const char* found = nullptr;
    // Written as i + 2 < length because length is unsigned: length - 2 would wrap to a huge bound
    // for texts shorter than two characters.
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

// True needs two things: the whole text is made of sequences this scan accepts, and at least one
// is longer than a byte. Plain ASCII and empty text therefore give false, since they read the same
// either way. The bytes C3 A9 give true; a lone C3 gives false.
bool isUtf8Text(const char* text, unsigned int length)
{
    bool wide = false;
    unsigned int i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Counts the continuation bytes a lead byte calls for. Bytes 80 to C1 cannot start a
        // sequence here, and leads from F0 up are refused too, which keeps to the one, two and
        // three byte forms that decodeText() can put into a single char16_t.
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

// Rewrites the grammar token by token into a compact text, with names replaced by the sink's
// identifiers, and hands that text to the sink at each ';'. A refused rule is reported and turns
// the result false, but reading goes on, so one pass reports further bad rules as well.
// readableRuleText() does the reverse for display.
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
            // A ';' inside a quoted literal arrives as part of a string token, so it does not end
            // the rule. The number goes up for refused rules too, which keeps later messages in
            // step with the source.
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
            // The comparison is strict. With a three-character identifier, a ten-character literal
            // is stored as the identifier in double quotes, while one of three characters stays
            // inline in single quotes. An empty literal can never be longer than its identifier,
            // so it is inline as well. The kind of quote is what tells the later readers whether
            // to look the text up.
            if (id.length() < value.length()) {
                text += '"';
                text += id;
                text += '"';
            } else {
                text += '\'';
                // Control characters are written as escapes so that the stored rule stays plain
                // text; RuleCompiler::inlineLiteral() turns them back when the rule is compiled.
                text += value.convertCtrlToText(0);
                text += '\'';
                // An identifier that existed before this call may already stand in other rules, so
                // it is dropped just when this literal was the one that created it.
                if (created)
                    sink.dropName(id);
            }
            break;
        }
        case KY_LEX_WHITE_SPACE:
            // Any run of white space, line breaks included, shrinks to one space. That matters
            // because RuleCompiler::skipBlanks() does not step over line breaks.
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
    // The last rule may lack its ';'. What is left over counts as a rule if it holds "::="; the
    // blanks that usually follow the last ';' do not, and are dropped without a message.
    if (std::strstr(text.getString(), "::=")) {
        if (!sink.storeRule(text)) {
            reportMalformed(source, fromURL, number);
            ok = false;
        }
    }
    return ok;
}

// Walks a stored expression and puts the names back: bare identifiers and double-quoted texts go
// through lookup, which gets context passed along unchanged, while single-quoted texts, sets and
// other tokens are copied with their marks restored.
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
            // An empty answer from lookup is taken as an unknown identifier. This is unambiguous
            // for literals, because compileGrammar() keeps empty ones inline and so never stores
            // them behind an identifier.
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
    // The text is not copied, so it must outlive the compiler object. The program must start out
    // empty, as compile() fills its expression 0.
    RuleCompiler(const char* text, unsigned int length, kyRuleProgram& program)
        : m_text(text), m_length(length), m_pos(0), m_program(program)
    {
    }

    // Recursive descent: an expression holds sequences split by '|', a sequence holds repetitions
    // with optional '-' operands, a repetition wraps one element, and a '(' element starts an
    // expression again. Nodes are appended to the program's lists and refer to one another by
    // index. The result of the outermost call is not needed, since errors are recorded in the
    // nodes themselves. The whole rule has to be expression 0, where FailPlanner::plan() begins.
    void compile()
    {
        m_program.length = m_length;
        m_program.expressions.emplace_back();
        expression(0);
    }

private:
    bool atEnd() const { return m_pos >= m_length; }
    // Reads without a bounds check, so callers test atEnd() first.
    char peek() const { return m_text[m_pos]; }
    void skipBlanks()
    {
        while (m_pos < m_length && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
    }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

    // Leaves value and position alone when no digit stands here, so the caller can report the
    // error at that spot. "12" builds up as 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
    bool readNumber(unsigned int& value)
    {
        if (atEnd() || !isDigit(peek()))
            return false;
        value = 0;
        while (!atEnd() && isDigit(peek()))
            value = value * 10 + static_cast<unsigned int>(peek() - '0'), ++m_pos;
        return true;
    }

    // Expects the position just past the opening mark and returns the range between the marks,
    // with escapes still in it. A backslash before the closing mark keeps the text open: a,
    // backslash, quote, b, quote gives a length of 4. On failure the position is at the end of the
    // text, which is where the caller's error then points.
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
        // Nodes are addressed by index throughout, not through a kept reference, because nested
        // groups append to the same lists and may move their contents.
        m_program.expressions[index].start = m_pos;
        const unsigned int first = newSequence();
        m_program.expressions[index].first = first;
        unsigned int items = 0;
        if (!sequence(first, items))
            return 0;
        // An expression without items takes up no text: the position goes back to its start,
        // undoing skipped blanks, and its end is not set. This is how "( )" gets through: the
        // group sees result 2 and then looks for its ')'.
        if (items == 0) {
            m_pos = m_program.expressions[index].start;
            return 2;
        }
        while (m_pos < m_length) {
            skipBlanks();
            if (atEnd() || peek() != '|')
                break;
            kyRuleExpression::Alternative alternative;
            // Both sides of the bar are kept, since evaluation resumes at either. In "a | b"
            // barPos is 2, afterPos is 3 and the expression's end is 5.
            alternative.barPos = m_pos;
            ++m_pos;
            alternative.afterPos = m_pos;
            alternative.sequence = newSequence();
            m_program.expressions[index].alternatives.push_back(alternative);
            unsigned int count = 0;
            if (!sequence(alternative.sequence, count))
                return 0;
            // An alternative with nothing in it, as in "a |", stays in the list but ends the
            // expression directly after its bar.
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

    // Reads items until one is not standing here or the text ends. The result is false for an
    // error alone; items counts those really read, so zero tells expression() that nothing was
    // there.
    bool sequence(unsigned int index, unsigned int& items)
    {
        while (!atEnd()) {
            unsigned int repetitionIndex = 0;
            const int r = repetition(repetitionIndex);
            // The item is stored before its result is looked at, so failed and absent ones are
            // part of the program too. A sequence that stops before the end of the text, at a '|'
            // or ')' for instance, thus closes with an absent item, which FailPlanner has to walk
            // as well.
            m_program.sequences[index].items.push_back(kyRuleSequence::Item{repetitionIndex, m_pos, -1});
            if (r == 0)
                return false;
            if (r == 2)
                break;
            ++items;
            skipBlanks();
            // Moves the item's position past the blanks after it, replacing the one stored above.
            // For "a - b" this is 2, the offset of the '-', while the difference starts at 3.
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

    // Reads the operand after a '-'. A further '-' becomes a linked difference, so "a - b - c" is
    // one item for a, whose difference b has c as its next. The stored dashPos is the offset just
    // past the '-'. An absent operand is not an error here.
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

    // Records the message unformatted, together with the place it applies to, and returns 0 so
    // that reading stops all the way up. The element already read stays attached to the
    // repetition.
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
        // The messages come in pairs, number first and then closing character: entries 0 and 1
        // serve the minimum, 2 and 3 the maximum.
        const unsigned int first = closing == ',' ? 0 : 2;
        skipBlanks();
        if (!readNumber(value))
            return repetitionError(index, formats[first]);
        skipBlanks();
        // Text that ends right after a number, such as "{2", is marked as cut and carries no
        // message, whereas a "{" with nothing behind it has already failed above for want of a
        // number.
        if (atEnd()) {
            m_program.repetitions[index].kind = kyRuleRepetition::CUT;
            return 0;
        }
        // The character is consumed before it is judged, so the error position lies one past the
        // wrong character.
        if (m_text[m_pos++] != closing)
            return repetitionError(index, formats[first + 1]);
        return 1;
    }

    // Reads an element and the mark that may follow it, blanks allowed between them. Without a
    // mark the node keeps its default kind and has a position past those blanks.
    int repetition(unsigned int& index)
    {
        m_program.repetitions.emplace_back();
        index = static_cast<unsigned int>(m_program.repetitions.size() - 1);
        unsigned int elementIndex = 0;
        const int r = element(elementIndex);
        // Taken after element() returns, because a group may have appended further repetitions and
        // moved this one. Nothing below appends any, so the pointer holds to the end of the
        // method.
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
            // Equal bounds are allowed: {2,2} passes, {3,2} is an error.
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
        // The character was no mark, so it is given back; it may be the first digit of a count or
        // belong to what follows.
        --m_pos;
        // A bare number repeats the element. After a name it needs a blank in front: "a 3" is a
        // count of 3, but "a3" is read by element() as one name.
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

    // Picks the kind from the first character after blanks and stores the position where reading
    // goes on. Returns 1 for an element, 0 for an error, and 2 when the character starts none,
    // such as '|' or ')'; the last case still leaves an absent node with its position.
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
                // The index is worked out now from the name, so that it is part of the compiled
                // element along with the text.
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
                // Double-quoted text is kept raw, for it holds an identifier as compileGrammar()
                // wrote it. Single-quoted text is the literal itself and is unescaped below.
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
                // The nested expression has appended elements, which may have moved this one, so
                // the pointer has to be fetched again before use.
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
                // The kind stays a group instead of becoming an error: the contents were read
                // properly, and the message belongs to the place after them, kept in closePos.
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
                // Needs at least one hex digit after "#x"; otherwise no element stands here. The
                // text keeps its prefix, so "#x41" is stored whole, while a bracketed set is
                // stored without its brackets.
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
        // The subtraction cannot wrap, because the position never passes the length.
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
        // The short way handles up to 64 bytes without building strings. It gives up at any byte
        // from 128 up, an escape such as \n, or a backslash at the end. Characters pushed until
        // then do no harm, as decodeText() clears the output first.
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

/// Works out a rule's fail plan by following the evaluator's steps on the
/// assumption that every literal and set evaluated outside skip mode fails
/// (and gives its token back). Any step that could depend on the input
/// otherwise (a rule or function called, an element that matches without a
/// token, a flagged mark, a malformed construct) makes the plan unusable.
class FailPlanner
{
public:
    // Both are held by reference. The plan may be the program's own failPlan, since the walk reads
    // the other parts of the program and writes to the plan alone.
    FailPlanner(const kyRuleProgram& program, kyRuleFailPlan& plan) : m_program(program), m_plan(plan) {}

    /// The plan of the rule's whole evaluation.
    void plan()
    {
        m_plan = kyRuleFailPlan();
        const int r = expression(m_program.expressions[0]);
        // A usable plan needs a rule that was read, that ends in the failed state and that tested
        // at least one element against the input. For 'a' | 'b' the tested elements are 0 and 2,
        // number 1 being the absent element before the bar.
        m_plan.usable = m_usable && r == 1 && !m_matching && !m_plan.firstElements.empty();
        finish();
    }

    /// The plan of the items of q from first on, walked in skip mode.
    void planRest(const kyRuleSequence& q, unsigned int first)
    {
        m_plan = kyRuleFailPlan();
        m_matching = false;
        for (unsigned int i = first; i < q.items.size() && m_usable; ++i) {
            const kyRuleSequence::Item& item = q.items[i];
            const int r = repetition(m_program.repetitions[item.repetition]);
            // Result 2 is the ordinary end of the sequence and leaves the plan usable; result 0
            // has cleared m_usable on its way.
            if (r != 1)
                break;
            m_pos = item.blankPos;
            if (item.difference >= 0)
                difference(m_program.differences[item.difference], false);
        }
        m_plan.usable = m_usable;
        finish();
    }

private:
    // An unusable plan is emptied so that no half-built steps remain; a usable one gets the level
    // and position where the walk ended.
    void finish()
    {
        if (!m_plan.usable) {
            m_plan = kyRuleFailPlan();
            return;
        }
        m_plan.level = m_level;
        m_plan.pos = m_pos;
    }

    // The evaluator's results: 1 read, 2 not standing here, 0 (here) unusable.
    int unusable()
    {
        m_usable = false;
        return 0;
    }
    // Notes a return to an earlier level, with the position at that moment. The false in the step
    // sets it apart from those recorded for '$' and '@'.
    void unwind(unsigned int level)
    {
        m_plan.steps.push_back(kyRuleFailPlan::Step{false, level, m_pos});
        m_level = level;
    }

    int expression(const kyRuleExpression& e)
    {
        const unsigned int l0 = m_level;
        // The alternatives are tested against the input just when the expression itself was
        // entered outside skip mode, so that state is kept before the first sequence changes it.
        const bool entry = m_matching;
        unsigned int items = 0;
        if (!sequence(m_program.sequences[e.first], items))
            return 0;
        if (items == 0) {
            m_pos = e.start;
            return 2;
        }
        // If matching is still on, the sequence got through without a failure, for example 'a'? on
        // its own. What happens next would then depend on the input.
        if (m_matching)
            return unusable();
        unwind(l0);
        for (const kyRuleExpression::Alternative& alternative : e.alternatives) {
            m_pos = alternative.barPos;
            const bool s = m_matching;
            // The failure of one alternative must not hide the next: each is tried from the state
            // at entry, which is how both literals of 'a' | 'b' become first elements.
            if (entry)
                m_matching = true;
            const unsigned int level = m_level;
            m_pos = alternative.afterPos;
            unsigned int count = 0;
            if (!sequence(m_program.sequences[alternative.sequence], count))
                return 0;
            if (count == 0) {
                m_pos = alternative.afterPos;
                m_matching = s;
                break;
            }
            if (m_matching)
                return unusable();
            unwind(level);
            m_matching = s;
        }
        m_pos = e.end;
        return 1;
    }

    bool sequence(const kyRuleSequence& q, unsigned int& items)
    {
        for (const kyRuleSequence::Item& item : q.items) {
            // Saved ahead of the item because the right side of a '-' is judged in this state, not
            // in the one the left side leaves.
            const bool s = m_matching;
            const int r = repetition(m_program.repetitions[item.repetition]);
            if (r == 0)
                return false;
            if (r == 2)
                break;
            ++items;
            m_pos = item.blankPos;
            if (item.difference >= 0 && !difference(m_program.differences[item.difference], s))
                return false;
        }
        return true;
    }

    bool difference(const kyRuleDifference& d, bool s)
    {
        const bool s2 = m_matching;
        m_matching = s;
        m_pos = d.dashPos;
        // The right operand is evaluated in the state before the left one.
        if (m_matching)
            return unusable();
        int r = repetition(m_program.repetitions[d.repetition]);
        if (r == 1) {
            m_pos = d.blankPos;
            if (d.next >= 0 && !difference(m_program.differences[d.next], false))
                r = 0;
        }
        if (r == 0)
            return false;
        m_matching = s2;
        return true;
    }

    int repetition(const kyRuleRepetition& p)
    {
        const bool s = m_matching;
        const int r = element(p.element);
        if (r != 1)
            return r;
        m_pos = p.pos;
        switch (p.kind) {
        case kyRuleRepetition::ONE:
            return 1;
        case kyRuleRepetition::MANY:
        case kyRuleRepetition::ANY:
            if (m_matching)
                return unusable();
            // Zero repetitions will do for '*', so the failure is taken back and the next item is
            // tested as well; for '+' the failure stands.
            if (p.kind == kyRuleRepetition::ANY)
                m_matching = s;
            m_pos = p.pos;
            return 1;
        case kyRuleRepetition::OPTIONAL:
            // Gives back the state before the element. In 'a'? 'b' the failure of 'a' is undone,
            // so 'b' becomes a first element too.
            m_matching = s;
            return 1;
        case kyRuleRepetition::RANGE:
            if (p.maximum > 0 || m_matching) {
                if (m_matching)
                    return unusable();
                // A minimum of 0 accepts the failure: {0,3} restores the earlier state, {2,3}
                // stays failed. The bounds {0,0} take the other branch and demand nothing.
                m_matching = p.minimum == 0 && s;
            } else {
                m_matching = s;
            }
            m_pos = p.pos;
            return 1;
        case kyRuleRepetition::COUNT:
            if (p.maximum > 0 || m_matching) {
                if (m_matching)
                    return unusable();
            } else {
                // A count of 0 asks for no match, so the element's failure does not matter.
                m_matching = s;
            }
            m_pos = p.pos;
            return 1;
        case kyRuleRepetition::ERROR:
        case kyRuleRepetition::CUT:
            break;
        }
        return unusable();
    }

    int element(unsigned int index)
    {
        const kyRuleElement& e = m_program.elements[index];
        // Each element raises the level by one; an absent one gives it back through unwind(),
        // others leave it raised until their expression unwinds.
        const unsigned int level = m_level++;
        m_pos = e.pos;
        switch (e.kind) {
        case kyRuleElement::IDENT:
            // In skip mode a name counts as read without being followed, so just its position and
            // level matter.
            return m_matching ? unusable() : 1;
        case kyRuleElement::LITERAL:
        case kyRuleElement::INLINE:
        case kyRuleElement::SET:
            if (m_matching) {
                // Empty literals and sets match without a token.
                if ((e.kind == kyRuleElement::INLINE && e.literal.empty()) ||
                    (e.kind == kyRuleElement::SET && e.text.empty()))
                    return unusable();
                // Tested at the current input, then assumed to fail. What follows is walked in
                // skip mode unless a repetition or a new alternative turns matching on again.
                m_plan.firstElements.push_back(index);
                m_matching = false;
            }
            return 1;
        case kyRuleElement::CAPTURE:
            // The level is the one after this element was counted, and the position lies just past
            // the mark.
            m_plan.steps.push_back(kyRuleFailPlan::Step{true, m_level, m_pos});
            return 1;
        case kyRuleElement::UNWIND:
            if (m_matching)
                return unusable();
            m_plan.steps.push_back(kyRuleFailPlan::Step{true, m_level, m_pos});
            return 1;
        case kyRuleElement::COMMENT:
            return 1;
        case kyRuleElement::GROUP: {
            m_pos = e.openPos;
            ++m_depth;
            // Keeps the deepest nesting reached, so (('a')) gives 2.
            if (m_depth > m_plan.groupDepth)
                m_plan.groupDepth = m_depth;
            const int r = expression(m_program.expressions[e.expression]);
            --m_depth;
            if (r == 0)
                return 0;
            if (!e.closed)
                return unusable();
            m_pos = e.closePos;
            return 1;
        }
        case kyRuleElement::ABSENT:
            unwind(level);
            return 2;
        case kyRuleElement::ERROR:
            break;
        }
        return unusable();
    }

    const kyRuleProgram& m_program;
    kyRuleFailPlan& m_plan;
    bool m_usable = true;
    /// Whether the evaluator would be outside skip mode here.
    bool m_matching = true;
    unsigned int m_level = 0;
    unsigned int m_pos = 0;
    unsigned int m_depth = 0;
};

} // namespace

// Builds the program first and the plans after it, since the planner walks the finished nodes.
// Anything the program held before is discarded. Malformed text still yields a program, with the
// error in its nodes and no usable plan for the rule as a whole.
void compileRule(const char* text, unsigned int length, kyRuleProgram& program)
{
    program = kyRuleProgram();
    RuleCompiler(text, length, program).compile();
    FailPlanner(program, program.failPlan).plan();
    // The rest of each sequence after each item that has items after it.
    for (kyRuleSequence& sequence : program.sequences) {
        // The bound skips empty sequences and the last item, which has nothing after it. Three
        // items give up to two plans: item 0 covers items 1 and 2, item 1 covers item 2.
        for (unsigned int i = 0; i + 1 < sequence.items.size(); ++i) {
            kyRuleFailPlan rest;
            FailPlanner(program, rest).planRest(sequence, i + 1);
            if (!rest.usable)
                continue;
            // The index is taken before the push, so it names the plan added next. Items whose
            // rest has no usable plan keep their default value. Just restPlans grows in this loop,
            // so the sequence reference stays good.
            sequence.items[i].rest = static_cast<int>(program.restPlans.size());
            program.restPlans.push_back(std::move(rest));
        }
    }
}

// Turns two and three byte UTF-8 sequences into one unit each. C3 A9 gives (3 << 6) | 0x29 = 0xE9,
// and E2 82 AC gives 0x20AC. Any other byte, including a lead whose continuation bytes are wrong
// or cut off, becomes a unit of the same value, so decoding cannot fail.
void decodeText(const char* text, unsigned int length, std::u16string& out)
{
    out.clear();
    // An upper bound, as every unit uses up at least one byte.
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
            // Moves on by one byte, so whatever follows a broken lead is examined afresh and may
            // start a good sequence itself.
            ++i;
        }
    }
}

} // namespace kyParserFunctionImplementation
