#ifndef KYPARSERFUNCTION_H
#define KYPARSERFUNCTION_H

#include "kyBasicParser.h"
#include "kyMessage.h"
#include "kyPerformanceSection.h"
#include "kyRefData.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kySerializeAdapterMemory.h"
#include "kyString.h"

#include <map>
#include <string>
#include <vector>

template <class T, class Base>
class kyParserFunctionEvaluator;

namespace kyParserFunctionImplementation {

/// The shared, non-template half of the grammar compiler: reads grammar
/// source through a lexer and hands each definition, with names and long
/// literals replaced by identifiers, to the callbacks.
class KYBASE_EXPORT kyGrammarCompilerSink
{
public:
    virtual ~kyGrammarCompilerSink() = default;
    virtual kyString internName(const kyString& name, bool* isNew) = 0;
    virtual void dropName(const kyString& identifier) = 0;
    virtual bool storeRule(const kyString& definition) = 0;
};

/// Compiles the grammar source held in adapter. source names it in the
/// warning of a malformed definition ("url:" or "string:" form by fromURL).
/// True when no definition failed.
/// utf8 reads the source as UTF-8 (else as 8-bit characters, unless it
/// starts with a byte-order mark).
KYBASE_EXPORT bool compileGrammar(kyGrammarCompilerSink& sink, kySerializeAdapter* adapter, const kyString& source,
                                  bool fromURL, bool utf8 = false);

/// True when text holds bytes above 127 and all of them form UTF-8 sequences.
KYBASE_EXPORT bool isUtf8Text(const char* text, unsigned int length);

/// Splits a compiled definition into its name and expression, both trimmed
/// of blanks, tabs and line ends; false (with the warning "Malformed rule in
/// parser -> '%s'") when either is empty.
KYBASE_EXPORT bool splitDefinition(const kyString& text, kyString& name, kyString& expression);

/// The readable form of a compiled expression; lookup gives the text of an
/// identifier (an empty result for unknown ones is written "Missing Identifier").
KYBASE_EXPORT kyString readableRuleText(const kyString& expression, kyString (*lookup)(const void*, const kyString&),
                                        const void* context);

/// The index of a short identifier (one to three letters, least significant
/// first), or -1.
inline int identifierIndex(const char* text, unsigned int length)
{
    if (length == 0 || length > 3)
        return -1;
    int value = 0;
    int weight = 1;
    for (unsigned int i = 0; i < length; ++i) {
        const char c = text[i];
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else
            return -1;
        value += digit * weight;
        weight *= 52;
    }
    return value;
}

/// Decodes UTF-8 text into 16-bit characters (bytes that start no valid
/// sequence are taken as they are).
KYBASE_EXPORT void decodeText(const char* text, unsigned int length, std::u16string& out);

/// The deepest nesting of rule evaluations and groups a parser allows by default.
constexpr unsigned int DEFAULT_MAX_DEPTH = 1000;

/// The compiled form of one rule's expression, read once from its text when
/// the rule is stored. It keeps the order in which the text is read: each
/// construct holds the text positions an error or a give-back reports, and a
/// malformed construct becomes an error step at the place where reading the
/// text would have failed (nothing after it is ever evaluated).
struct kyRuleElement
{
    enum Kind : unsigned char {
        /// A rule or function name: evaluated.
        IDENT,
        /// A literal in double quotes: an interned identifier.
        LITERAL,
        /// A literal in single quotes, unescaped here.
        INLINE,
        /// A character set "[...]" or a code "#xHH".
        SET,
        /// The capture mark "$" and the unwind mark "@".
        CAPTURE,
        UNWIND,
        /// A comment: read and skipped.
        COMMENT,
        /// A group "( ... )".
        GROUP,
        /// Nothing that starts an element stands here: ends a sequence.
        ABSENT,
        /// Malformed text: reports error (a format with the rule's name, line,
        /// column and text).
        ERROR
    };
    Kind kind = ABSENT;
    /// GROUP: whether ")" closes it (else the error is reported at closePos).
    bool closed = false;
    /// The text position after the element (ABSENT: after the blanks
    /// before it; ERROR: where the error is reported).
    unsigned int pos = 0;
    /// GROUP: the position after "(", the expression and the position after
    /// ")" or of the missing one.
    unsigned int openPos = 0;
    unsigned int expression = 0;
    unsigned int closePos = 0;
    /// IDENT and LITERAL: the identifier's index (-1 when it has none).
    int index = -1;
    /// IDENT, LITERAL: the identifier; SET: the set text.
    std::string text;
    /// INLINE: the unescaped literal.
    std::u16string literal;
    const char* error = nullptr;
};

struct kyRuleRepetition
{
    enum Kind : unsigned char {
        ONE,
        /// "+" and "*".
        MANY,
        ANY,
        /// "?".
        OPTIONAL,
        /// "{min,max}".
        RANGE,
        /// A count "n".
        COUNT,
        /// A malformed "{min,max}": error reported at errorPos.
        ERROR,
        /// "{min,max}" cut off by the end of the text: KY_BASIC_PARSE_OUT_OF_DATA.
        CUT
    };
    unsigned int element = 0;
    Kind kind = ONE;
    /// The text position after the repetition.
    unsigned int pos = 0;
    unsigned int minimum = 0;
    unsigned int maximum = 0;
    const char* error = nullptr;
    unsigned int errorPos = 0;
};

/// "a - b": the right operand of a difference, and a further one ("a - b - c"
/// nests to the right).
struct kyRuleDifference
{
    /// The text position after "-".
    unsigned int dashPos = 0;
    unsigned int repetition = 0;
    /// The text position after the blanks behind the operand.
    unsigned int blankPos = 0;
    int next = -1;
};

struct kyRuleSequence
{
    struct Item
    {
        unsigned int repetition;
        /// The text position after the blanks behind the repetition.
        unsigned int blankPos;
        int difference;
        /// The plan (kyRuleProgram::restPlans) of the items after this one
        /// once they are walked in skip mode; -1 when there is none.
        int rest = -1;
    };
    std::vector<Item> items;
};

struct kyRuleExpression
{
    struct Alternative
    {
        /// The text positions of "|" and after it.
        unsigned int barPos;
        unsigned int afterPos;
        unsigned int sequence;
    };
    /// The text position where the expression starts.
    unsigned int start = 0;
    unsigned int first = 0;
    std::vector<Alternative> alternatives;
    /// The text position after the expression when no empty alternative ends it.
    unsigned int end = 0;
};

/// What walking part of a rule in skip mode leaves: the walk only moves the
/// call level and pushes and removes marks, so a plan lists those steps. For
/// a rule whose every alternative fails at its first token element, the plan
/// of its whole evaluation and the elements whose failure decides it; for an
/// item of a sequence, the walk over the items after it once one has failed.
struct kyRuleFailPlan
{
    struct Step
    {
        /// A mark pushed (unflagged) at the level, or the calls unwound to it.
        bool mark;
        /// Relative to the call level at which the rule starts.
        unsigned int level;
        /// The text position an error of the unwinding reports.
        unsigned int pos;
    };
    /// False when the rule can match without a token, calls a rule or a
    /// function before a token element fails, reports a malformed construct
    /// or sets a flagged mark on the way.
    bool usable = false;
    /// The deepest nesting of groups the walk enters.
    unsigned int groupDepth = 0;
    /// The call level (relative) and text position the walk ends at.
    unsigned int level = 0;
    unsigned int pos = 0;
    /// The literal and set elements evaluated before the rule fails, in order.
    std::vector<unsigned int> firstElements;
    std::vector<Step> steps;
};

struct KYBASE_EXPORT kyRuleProgram
{
    std::vector<kyRuleElement> elements;
    std::vector<kyRuleRepetition> repetitions;
    std::vector<kyRuleDifference> differences;
    std::vector<kyRuleSequence> sequences;
    /// Expression 0 is the rule's own.
    std::vector<kyRuleExpression> expressions;
    /// The length of the text.
    unsigned int length = 0;
    kyRuleFailPlan failPlan;
    std::vector<kyRuleFailPlan> restPlans;
};

/// Compiles the expression text of a rule into program.
KYBASE_EXPORT void compileRule(const char* text, unsigned int length, kyRuleProgram& program);

} // namespace kyParserFunctionImplementation

/// The grammar engine. A parser class T derives from kyParserFunction<T,Base>,
/// registers member functions under names, compiles grammar text into short
/// compiled rules (names and long literals become identifiers of letters) and
/// evaluates a rule by name against its own token stream (Base, a reader
/// with the kyBasicParser interface).
///
/// Rule language: definitions `name ::= expression ;` with alternatives
/// `a | b` (every alternative is evaluated; the first match decides where the
/// input continues), sequences, differences `a - b` (right-associative),
/// quantifiers `? * + {min,max} n`, literals in single or double quotes,
/// groups, sets `[...]` with ranges and `#xHH` codes, the capture mark `$`,
/// the unwind mark `@`, and `/* */` comments.
///
/// A parser object is used by one thread at a time; nothing is shared between
/// objects except reference-counted rule and function records of copies.
template <class T, class Base = kyBasicParser>
class kyParserFunction : public Base
{
    friend class kyParserFunctionEvaluator<T, Base>;

public:
    typedef kyParseResult (T::*Function)();

    /// One registered parse function.
    class kyFuncInfo : public kyReference
    {
    public:
        /// Copies of a parser share the record.
        explicit kyFuncInfo(Function function) : m_function(function) { m_copyMode = 1; }
        Function m_function;
    };

    /// One compiled rule: its expression and the form it is evaluated from.
    class kyRuleInfo : public kyReference
    {
    public:
        explicit kyRuleInfo(const kyString& expression) : m_expression(expression)
        {
            m_copyMode = 1;
            kyParserFunctionImplementation::compileRule(expression.getString(), expression.length(), m_program);
        }
        kyString m_expression;
        kyParserFunctionImplementation::kyRuleProgram m_program;
    };

    typedef kyRefData<kyString, kyReference> kySharedText;

    kyParserFunction()
        : Base(), m_trace(0), m_timing(0), m_names(10, false), m_identifiers(10, false), m_callLevel(0), m_depth(0),
          m_maxDepth(kyParserFunctionImplementation::DEFAULT_MAX_DEPTH), m_tableChanges(0)
    {
    }
    kyParserFunction(const kyParserFunction& other)
        : Base(other), m_trace(other.m_trace), m_timing(other.m_timing), m_names(other.m_names),
          m_identifiers(other.m_identifiers), m_callLevel(other.m_callLevel), m_marks(other.m_marks), m_slots(other.m_slots),
          m_longSlots(other.m_longSlots), m_depth(0), m_maxDepth(other.m_maxDepth), m_tableChanges(other.m_tableChanges)
    {
    }
    kyParserFunction& operator=(const kyParserFunction&) = delete;
    // Virtual through Base. Nothing here is marked override: parseRule
    // overrides kyInterpreter's for some bases and is new for others.
    ~kyParserFunction()
    {
        m_marks.clear();
        m_slots.clear();
        m_longSlots.clear();
        m_identifiers.clear();
        m_names.clear();
    }

    /// Hooks called while marks are unwound; the defaults keep the result.
    virtual bool onUnwindLevel(unsigned int level, bool result)
    {
        (void)level;
        return result;
    }
    virtual bool onUnwindMark(unsigned int level, bool result)
    {
        (void)level;
        return result;
    }

    // --- Tables --------------------------------------------------------------

    /// Stores function under the identifier of name, replacing an earlier one.
    void registerFunction(const kyString& name, Function function)
    {
        const kyString id = getRuleID(name, nullptr);
        kyRefPointer<kyFuncInfo> info(new kyFuncInfo(function));
        slotFor(id.getString(), id.length(), true)->function = info;
        ++m_tableChanges;
    }

    /// Compiles the grammar source held in text. False when any definition is malformed.
    bool addRules(const kyString& text)
    {
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(const_cast<char*>(text.getString()), text.length()));
        Sink sink(this);
        // Texts in strings are UTF-8; plain ASCII reads the same either way.
        return kyParserFunctionImplementation::compileGrammar(
            sink, adapter.get(), text, false, kyParserFunctionImplementation::isUtf8Text(text.getString(), text.length()));
    }

    /// Compiles the grammar source read from url (for example "mem:address,length"
    /// over text held in the program). False when the URL cannot be opened
    /// (nothing is stored) or any definition is malformed.
    bool addRulesFromURL(const kyString& url)
    {
        kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, 0, kyString()));
        if (!adapter.valid())
            return false;
        Sink sink(this);
        return kyParserFunctionImplementation::compileGrammar(sink, adapter.get(), url, true);
    }
    /// The same as addRulesFromURL.
    bool compileGrammar(const kyString& url) { return addRulesFromURL(url); }

    /// Stores one compiled definition (identifier "::=" expression).
    bool addRule(const kyString& text)
    {
        kyString name;
        kyString expression;
        if (!kyParserFunctionImplementation::splitDefinition(text, name, expression))
            return false;
        kyRefPointer<kyRuleInfo> info(new kyRuleInfo(expression));
        slotFor(name.getString(), name.length(), true)->rule = info;
        ++m_tableChanges;
        return true;
    }

    /// The identifier of name, created when new (isNew, when given, tells which).
    kyString getRuleID(const kyString& name, bool* isNew = nullptr)
    {
        if (kySharedText* found = m_names.find(name)) {
            if (isNew)
                *isNew = false;
            return *found;
        }
        kyString id;
        id.identifier(static_cast<long long>(m_names.getSize()));
        m_names.enter(name, new kySharedText(id));
        m_identifiers.enter(id, new kySharedText(name));
        if (Slot* slot = slotFor(id.getString(), id.length(), false))
            slot->literalValid = false;
        if (isNew)
            *isNew = true;
        return id;
    }

    /// Removes the pair of identifier from both name tables.
    void removeRuleID(const kyString& identifier)
    {
        kySharedText* text = m_identifiers.find(identifier);
        if (!text)
            return;
        const kyString name = *text;
        m_names.remove(name);
        m_identifiers.remove(identifier);
        ++m_tableChanges;
        if (Slot* slot = slotFor(identifier.getString(), identifier.length(), false))
            slot->literalValid = false;
    }

    /// How often a function was registered, a rule stored or an identifier
    /// removed: a parser class that knows what its own tables do tells from
    /// it whether they are still the ones it set up.
    unsigned int getTableChanges() const { return m_tableChanges; }

    /// The name or literal text of an identifier; empty when unknown.
    kyString getIdentifierText(const kyString& identifier)
    {
        kySharedText* text = m_identifiers.find(identifier);
        return text ? kyString(*text) : kyString();
    }

    /// The readable text of the rule named name (empty when there is none).
    kyString getRuleText(const kyString& name)
    {
        const kyString id = getRuleID(name, nullptr);
        Slot* slot = slotFor(id.getString(), id.length(), false);
        if (!slot || !slot->rule.valid())
            return kyString();
        return kyParserFunctionImplementation::readableRuleText(slot->rule->m_expression, &lookupText, this);
    }

    /// The compiled expression of the rule named name; empty when there is none.
    kyString getCompiledRule(const kyString& name)
    {
        const kyString id = getRuleID(name, nullptr);
        Slot* slot = slotFor(id.getString(), id.length(), false);
        return slot && slot->rule.valid() ? slot->rule->m_expression : kyString();
    }

    // --- Evaluation ----------------------------------------------------------

    kyParseResult parseRule(const kyString& name) { return parseRuleID(getRuleID(name, nullptr)); }
    kyParseResult parseRuleID(const kyString& identifier)
    {
        const char* text = identifier.getString();
        unsigned int length = identifier.length();
        while (length && isSpaceChar(text[0])) {
            ++text;
            --length;
        }
        while (length && isSpaceChar(text[length - 1]))
            --length;
        return evaluate(text, length, kyParserFunctionImplementation::identifierIndex(text, length));
    }

    /// Pushes a mark {token position, call level, flag}; returns the flag.
    bool pushMark(bool flag)
    {
        m_marks.push_back(Mark{this->getTokenPos(), m_callLevel, flag});
        return flag;
    }
    /// Removes the newest mark and returns its token position; 0 when there is none.
    unsigned int popMark()
    {
        if (m_marks.empty())
            return 0;
        const unsigned int position = m_marks.back().position;
        m_marks.pop_back();
        return position;
    }
    /// The text from the newest mark (removed) up to the current position.
    kyString getCapturedText()
    {
        const unsigned int start = popMark();
        const unsigned int position = this->getTokenPos();
        if (start >= position)
            return kyString();
        return this->getTokenData(start, static_cast<unsigned short>(position - start));
    }
    unsigned int getMarkCount() const { return static_cast<unsigned int>(m_marks.size()); }
    unsigned int getCallLevel() const { return m_callLevel; }

    /// Sets the call level and removes the marks pushed above it (newest first),
    /// asking onUnwindMark for flagged ones; returns onUnwindLevel.
    bool unwindCalls(unsigned int level)
    {
        m_callLevel = level;
        bool result = true;
        while (!m_marks.empty() && m_marks.back().level > level) {
            if (m_marks.back().flag)
                result = onUnwindMark(m_marks.back().level, result);
            m_marks.pop_back();
        }
        return onUnwindLevel(level, result);
    }

    /// Matches the following input tokens against text (exact comparison).
    kyParseResult parseLiteral(const kyString& text)
    {
        std::u16string wide;
        kyParserFunctionImplementation::decodeText(text.getString(), text.length(), wide);
        return parseLiteral(wide.data(), static_cast<unsigned int>(wide.size()));
    }
    kyParseResult parseLiteral(const char16_t* text, unsigned int count)
    {
        kySerializeAdapter* adapter = this->getAdapter();
        if (!adapter || !adapter->lengthAtLeast(count))
            return KY_PARSE_NO_MATCH;
        for (unsigned int i = 0; i < count; ++i) {
            if (!this->hasData()) {
                if (i)
                    this->pushBackTokens(i);
                return KY_PARSE_NO_MATCH;
            }
            if (this->getNextToken(0) != static_cast<unsigned short>(text[i])) {
                this->pushBackTokens(i + 1);
                return KY_PARSE_NO_MATCH;
            }
        }
        return KY_PARSE_OK;
    }

    /// Matches one input token against a set text ("^" first negates; items
    /// are characters, ranges "a-b" and codes "#xHH").
    kyParseResult parseCharacterClass(const kyString& set) { return parseCharacterClass(set.getString(), set.length()); }
    kyParseResult parseCharacterClass(const char* set, unsigned int length)
    {
        if (length == 0)
            return KY_PARSE_OK;
        if (!this->hasData())
            return KY_PARSE_NO_MATCH;
        if (setMatches(set, length, this->getNextToken(0)))
            return KY_PARSE_OK;
        this->pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }

    // --- Flags ---------------------------------------------------------------

    unsigned char getTrace() const { return m_trace; }
    void setTrace(unsigned char on) { m_trace = on ? 1 : 0; }
    unsigned char getTiming() const { return m_timing; }
    void setTiming(unsigned char on) { m_timing = on ? 1 : 0; }
    /// The deepest nesting of rule evaluations and groups; deeper evaluation fails with an error text.
    unsigned int getMaxDepth() const { return m_maxDepth; }
    void setMaxDepth(unsigned int depth) { m_maxDepth = depth; }

    /// Bounds how deeply the rule named name may nest in itself: entering it
    /// while limit evaluations of it are under way sets the error text (by
    /// default "Rule '%s' nested deeper than %d" with the name and the
    /// limit) and ends the evaluation with KY_PARSE_ERROR. 0 removes the
    /// bound. Every evaluation counts, also one that fails at its first
    /// element. For grammars whose nesting the input decides (braces in
    /// braces), a bound tighter than the overall depth.
    void setRuleNestingLimit(const kyString& name, unsigned int limit, const kyString& errorText = kyString())
    {
        const kyString id = getRuleID(name, nullptr);
        Slot* slot = slotFor(id.getString(), id.length(), true);
        slot->nestingError = errorText;
        slot->nestingLimit = limit;
    }

private:
    struct Mark
    {
        unsigned int position;
        unsigned int level;
        bool flag;
    };
    /// What one identifier stands for: rule, function and the cached
    /// unescaped text of the literal it interns.
    struct Slot
    {
        kyRefPointer<kyRuleInfo> rule;
        kyRefPointer<kyFuncInfo> function;
        std::u16string literal;
        bool literalValid = false;
        /// The bound of setRuleNestingLimit (0: none) and the evaluations of
        /// the rule under way.
        unsigned int nestingLimit = 0;
        unsigned int nesting = 0;
        kyString nestingError;
    };

    /// Counts one evaluation of a bounded rule while it runs. The slot is
    /// looked up again at the end: the slot table may grow meanwhile.
    class NestingCount
    {
    public:
        NestingCount(kyParserFunction* owner, const char* id, unsigned int length, int index, bool counted)
            : m_owner(owner), m_id(id), m_length(length), m_index(index), m_counted(counted)
        {
        }
        NestingCount(const NestingCount&) = delete;
        NestingCount& operator=(const NestingCount&) = delete;
        ~NestingCount()
        {
            if (!m_counted)
                return;
            if (Slot* slot = m_owner->slotFor(m_id, m_length, m_index, false))
                --slot->nesting;
        }

    private:
        kyParserFunction* m_owner;
        const char* m_id;
        unsigned int m_length;
        int m_index;
        bool m_counted;
    };

    class Sink : public kyParserFunctionImplementation::kyGrammarCompilerSink
    {
    public:
        explicit Sink(kyParserFunction* owner) : m_owner(owner) {}
        kyString internName(const kyString& name, bool* isNew) override { return m_owner->getRuleID(name, isNew); }
        void dropName(const kyString& identifier) override { m_owner->removeRuleID(identifier); }
        bool storeRule(const kyString& definition) override { return m_owner->addRule(definition); }

    private:
        kyParserFunction* m_owner;
    };

    static bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static kyString lookupText(const void* context, const kyString& identifier)
    {
        kyParserFunction* self = const_cast<kyParserFunction*>(static_cast<const kyParserFunction*>(context));
        kySharedText* text = self->m_identifiers.find(identifier);
        return text ? kyString(*text) : kyString();
    }

    /// Whether a set text (not empty) accepts token.
    bool setMatches(const char* set, unsigned int length, unsigned short token)
    {
        for (unsigned int i = 0; i < length; ++i) {
            if (static_cast<unsigned char>(set[i]) >= 128) {
                // Others are matched through their 16-bit copy.
                kyParserFunctionImplementation::decodeText(set, length, m_setBuffer);
                const bool negated = set[0] == '^';
                return classContains(m_setBuffer.data(), static_cast<unsigned int>(m_setBuffer.size()), negated,
                                     token) != negated;
            }
        }
        // ASCII sets are matched in place.
        const bool negated = set[0] == '^';
        return classContains(reinterpret_cast<const unsigned char*>(set), length, negated, token) != negated;
    }

    /// Whether every first element of a rule's fail plan fails on the next
    /// input token, read and given back as the first of them that reads
    /// would (a literal longer than the data left, or no data, reads nothing).
    /// Reading a token and giving it back again leaves what doing it once
    /// leaves, so the evaluation's further elements are not needed.
    bool firstElementsFail(const kyParserFunctionImplementation::kyRuleProgram& program)
    {
        typedef kyParserFunctionImplementation::kyRuleElement Element;
        kySerializeAdapter* adapter = this->getAdapter();
        // Without a history a token read cannot be given back.
        if (!adapter || this->getMaxBufferSize() == 0)
            return false;
        bool peeked = false;
        unsigned short token = 0;
        for (const unsigned int index : program.failPlan.firstElements) {
            const Element& e = program.elements[index];
            const char16_t* literal = nullptr;
            if (e.kind != Element::SET) {
                const std::u16string& text =
                    e.kind == Element::LITERAL
                        ? literalText(e.text.data(), static_cast<unsigned int>(e.text.size()), e.index)
                        : e.literal;
                if (text.empty())
                    return false;
                if (!adapter->lengthAtLeast(static_cast<unsigned int>(text.size())))
                    continue;
                literal = text.data();
            }
            if (!peeked) {
                // A character waiting in the adapter's window is looked at
                // in place (with the history as reading and giving it back
                // leaves it); others are read and given back.
                unsigned int available = 0;
                const unsigned char* bytes = this->peekDirectText(available);
                if (bytes && available != 0 && bytes[0] < 0x80) {
                    token = bytes[0];
                    this->touchDirectText(1);
                } else {
                    if (!this->hasData())
                        continue;
                    token = this->getNextToken(0);
                    this->pushBackTokens(1);
                }
                peeked = true;
            }
            if (literal ? token == static_cast<unsigned short>(literal[0])
                        : setMatches(e.text.data(), static_cast<unsigned int>(e.text.size()), token))
                return false;
        }
        return true;
    }

    /// Leaves what the walk a plan describes would leave: the same marks and
    /// unwinding (with their hooks) in the same order. pos follows the text
    /// position as the walk would; false when an unwinding is refused.
    bool walkByPlan(const kyParserFunctionImplementation::kyRuleFailPlan& plan, unsigned int& pos)
    {
        const unsigned int base = m_callLevel;
        const unsigned int position = this->getTokenPos();
        for (const kyParserFunctionImplementation::kyRuleFailPlan::Step& step : plan.steps) {
            if (step.mark) {
                m_marks.push_back(Mark{position, base + step.level, false});
            } else {
                pos = step.pos;
                if (!unwindCalls(base + step.level))
                    return false;
            }
        }
        m_callLevel = base + plan.level;
        pos = plan.pos;
        return true;
    }

    /// Leaves what evaluating the rule would leave once firstElementsFail.
    kyParseResult failByPlan(const kyParserFunctionImplementation::kyRuleFailPlan& plan, const char* id,
                             unsigned int length)
    {
        unsigned int column = 0;
        bool walked = false;
        try {
            walked = walkByPlan(plan, column);
        } catch (kyBasicParseException) {
        }
        if (walked)
            return KY_PARSE_NO_MATCH;
        if (!this->hasError()) {
            const kyString name = nameOf(id, length);
            this->setError("Expression mismatch in rule '%s' at (Line:%d,Col:%d) -> %s", name, 0, column,
                           getRuleText(name));
        }
        return KY_PARSE_ERROR;
    }

    /// Whether token is one of the items of the set s (n characters; the
    /// items start after a leading "^" when negated).
    template <class C>
    static bool classContains(const C* s, unsigned int n, bool negated, unsigned int token)
    {
        for (unsigned int i = negated ? 1 : 0; i < n; ++i) {
            unsigned int low = s[i];
            if (s[i] == '#' && i + 2 < n && s[i + 1] == 'x')
                low = readHexCode(s, n, i);
            unsigned int high = low;
            if (i + 2 < n && s[i + 1] == '-') {
                i += 2;
                high = s[i];
                if (s[i] == '#' && i + 2 < n && s[i + 1] == 'x')
                    high = readHexCode(s, n, i);
            }
            if (low <= token && token <= high)
                return true;
        }
        return false;
    }

    template <class C>
    static unsigned int readHexCode(const C* s, unsigned int n, unsigned int& i)
    {
        unsigned int value = 0;
        unsigned int j = i + 2;
        unsigned int last = i + 1;
        while (j < n) {
            const unsigned int c = s[j];
            unsigned int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else
                break;
            value = value * 16 + digit;
            last = j;
            ++j;
        }
        i = last;
        return value;
    }

    Slot* slotFor(const char* id, unsigned int length, bool create)
    {
        return slotFor(id, length, kyParserFunctionImplementation::identifierIndex(id, length), create);
    }
    /// The same with the identifier's index (identifierIndex) already known.
    Slot* slotFor(const char* id, unsigned int length, int index, bool create)
    {
        // Evaluation finds nearly every slot here.
        if (index >= 0 && static_cast<unsigned int>(index) < m_slots.size()) [[likely]]
            return &m_slots[index];
        return slotAfterTable(id, length, index, create);
    }
    Slot* slotAfterTable(const char* id, unsigned int length, int index, bool create)
    {
        if (index >= 0) {
            if (!create)
                return nullptr;
            m_slots.resize(index + 1);
            return &m_slots[index];
        }
        const std::string key(id, length);
        auto it = m_longSlots.find(key);
        if (it != m_longSlots.end())
            return &it->second;
        return create ? &m_longSlots[key] : nullptr;
    }

    /// The unescaped text of an interned literal (cached per identifier).
    const std::u16string& literalText(const char* id, unsigned int length, int index)
    {
        Slot* slot = slotFor(id, length, index, true);
        if (!slot->literalValid) {
            kySharedText* text = m_identifiers.find(kyString(id, static_cast<unsigned short>(length)));
            const kyString raw = text ? kyString(*text) : kyString("Missing Identifier");
            const kyString unescaped = raw.convertTextToCtrl();
            slot->literal.clear();
            kyParserFunctionImplementation::decodeText(unescaped.getString(), unescaped.length(), slot->literal);
            slot->literalValid = true;
        }
        return slot->literal;
    }

    kyString nameOf(const char* id, unsigned int length)
    {
        kySharedText* text = m_identifiers.find(kyString(id, static_cast<unsigned short>(length)));
        return text ? kyString(*text) : kyString("Missing Identifier");
    }

    /// Evaluates the rule or function of an identifier (index: its identifierIndex).
    kyParseResult evaluate(const char* id, unsigned int length, int index);
    /// evaluate for all but a registered function called without tracing or timing.
    kyParseResult evaluateSlot(const char* id, unsigned int length, int index);
    void traceMessage(const char* format, const kyString& name, const kyParseResult* result)
    {
        const unsigned short used = static_cast<unsigned short>(name.length() < 19 ? name.length() : 19);
        if (result)
            kyMessage::message(KY_MESSAGE_DEBUG, format, name, kyString::spaces(static_cast<unsigned short>(20 - used)),
                               this->getLine(), this->getColumn(), Base::parseResultString(*result));
        else
            kyMessage::message(KY_MESSAGE_DEBUG, format, name, kyString::spaces(static_cast<unsigned short>(20 - used)),
                               this->getLine(), this->getColumn());
    }

    unsigned char m_trace;
    unsigned char m_timing;
    kyRefDict<kyString, kySharedText> m_names;
    kyRefDict<kyString, kySharedText> m_identifiers;
    unsigned int m_callLevel;
    std::u16string m_setBuffer;
    std::vector<Mark> m_marks;
    // The rules and functions by identifier: short identifiers index m_slots,
    // longer ones (more than 140,608 texts, or rules added under plain names)
    // live in m_longSlots.
    std::vector<Slot> m_slots;
    std::map<std::string, Slot> m_longSlots;
    unsigned int m_depth;
    unsigned int m_maxDepth;
    unsigned int m_tableChanges;
};

/// Evaluates the compiled form of one rule against the target's input. It
/// follows the rule's text construct by construct and keeps the text position
/// that errors report. Results of the member functions: 1 the construct was
/// read, 2 it does not stand here, 0 an error.
template <class T, class Base>
class kyParserFunctionEvaluator
{
public:
    typedef kyParserFunction<T, Base> Target;
    typedef kyParserFunctionImplementation::kyRuleProgram Program;
    typedef kyParserFunctionImplementation::kyRuleElement Element;
    typedef kyParserFunctionImplementation::kyRuleRepetition Repetition;
    typedef kyParserFunctionImplementation::kyRuleDifference Difference;
    typedef kyParserFunctionImplementation::kyRuleSequence Sequence;
    typedef kyParserFunctionImplementation::kyRuleExpression Expression;

    kyParserFunctionEvaluator(Target* target, const char* ruleID, unsigned int ruleIDLength, const Program& program)
        : m_target(target), m_state(KY_PARSE_OK), m_program(program), m_pos(0), m_ruleID(ruleID),
          m_ruleIDLength(ruleIDLength)
    {
    }

    kyParseResult getState() const { return m_state; }
    unsigned int getColumn() const { return m_pos; }

    /// Evaluates the rule's expression.
    int parseExpression() { return expression(m_program.expressions[0]); }

private:
    /// Moves the target's input to position, reading forward or pushing back.
    void moveInput(unsigned int position)
    {
        const unsigned int current = m_target->getTokenPos();
        if (current > position) {
            m_target->pushBackTokens(current - position);
        } else if (current < position) {
            m_target->readTokens(position - current);
        }
    }

    int syntaxError(const char* format, unsigned int position)
    {
        m_pos = position;
        const kyString name = m_target->nameOf(m_ruleID, m_ruleIDLength);
        m_target->setError(format, name, 0, m_pos, m_target->getRuleText(name));
        return 0;
    }

    int expression(const Expression& e)
    {
        const unsigned int p0 = m_target->getTokenPos();
        const unsigned int l0 = m_target->m_callLevel;
        const kyParseResult entry = m_state;
        unsigned int items = 0;
        if (!sequence(m_program.sequences[e.first], items))
            return 0;
        if (items == 0) {
            m_pos = e.start;
            return 2;
        }
        unsigned int end = m_state == KY_PARSE_OK ? m_target->getTokenPos() : p0;
        if (m_state != KY_PARSE_OK && !m_target->unwindCalls(l0))
            return 0;
        for (const Expression::Alternative& alternative : e.alternatives) {
            // Every alternative is evaluated; the first match decides where
            // the input continues. Without a further alternative the input
            // stays where the first one left it.
            m_pos = alternative.barPos;
            moveInput(p0);
            const kyParseResult s = m_state;
            // An expression entered in skip mode only reads its later alternatives.
            if (entry == KY_PARSE_OK)
                m_state = KY_PARSE_OK;
            const unsigned int level = m_target->m_callLevel;
            m_pos = alternative.afterPos;
            unsigned int count = 0;
            if (!sequence(m_program.sequences[alternative.sequence], count))
                return 0;
            if (count == 0) {
                m_pos = alternative.afterPos;
                m_state = s;
                break;
            }
            if (m_state != KY_PARSE_OK) {
                if (!m_target->unwindCalls(level))
                    return 0;
                m_state = s;
            } else if (s != KY_PARSE_OK) {
                end = m_target->getTokenPos();
            } else if (!m_target->unwindCalls(level)) {
                return 0;
            }
        }
        m_pos = e.end;
        moveInput(end);
        return 1;
    }

    /// One sequence: repetitions, each possibly followed by a difference.
    bool sequence(const Sequence& q, unsigned int& items)
    {
        for (const Sequence::Item& item : q.items) {
            const kyParseResult s = m_state;
            const unsigned int position = m_target->getTokenPos();
            const int r = repetition(m_program.repetitions[item.repetition]);
            if (r == 0)
                return false;
            if (r == 2)
                break;
            ++items;
            m_pos = item.blankPos;
            if (item.difference >= 0 && !difference(m_program.differences[item.difference], s, position))
                return false;
            // Once an item has failed, the rest is only walked: its plan
            // leaves the same (a walk into groups deeper than allowed reports
            // the error on the way).
            if (item.rest >= 0 && m_state == KY_PARSE_NO_MATCH) {
                const kyParserFunctionImplementation::kyRuleFailPlan& plan = m_program.restPlans[item.rest];
                if (m_target->m_depth + plan.groupDepth < m_target->m_maxDepth)
                    return m_target->walkByPlan(plan, m_pos);
            }
        }
        return true;
    }

    /// After a left operand read with prior state s at input position q.
    bool difference(const Difference& d, kyParseResult s, unsigned int q)
    {
        const kyParseResult s2 = m_state;
        const unsigned int g = m_target->getTokenPos();
        m_state = s;
        m_pos = d.dashPos;
        moveInput(q);
        // The right operand, itself possibly the left one of a further difference.
        const kyParseResult s3 = m_state;
        const unsigned int q3 = m_target->getTokenPos();
        int r = repetition(m_program.repetitions[d.repetition]);
        if (r == 1) {
            m_pos = d.blankPos;
            if (d.next >= 0 && !difference(m_program.differences[d.next], s3, q3))
                r = 0;
        }
        if (r == 0)
            return false;
        if (r == 1 && m_state == KY_PARSE_OK) {
            moveInput(q);
            m_state = KY_PARSE_NO_MATCH;
        } else {
            moveInput(g);
            m_state = s2;
        }
        return true;
    }

    int repetition(const Repetition& p)
    {
        const kyParseResult s = m_state;
        const Element& e = m_program.elements[p.element];
        int r = element(e);
        if (r != 1)
            return r;
        m_pos = p.pos;
        switch (p.kind) {
        case Repetition::ONE:
            return 1;
        case Repetition::MANY:
        case Repetition::ANY:
            if (m_state == KY_PARSE_OK) {
                while (m_target->hasData()) {
                    const unsigned int before = m_target->getTokenPos();
                    r = element(e);
                    if (r != 1)
                        return r;
                    // An iteration that consumes nothing would match for ever.
                    if (m_state != KY_PARSE_OK || m_target->getTokenPos() == before)
                        break;
                }
                m_state = s;
            } else if (p.kind == Repetition::ANY) {
                m_state = s;
            }
            m_pos = p.pos;
            return 1;
        case Repetition::OPTIONAL:
            m_state = s;
            return 1;
        case Repetition::RANGE: {
            const unsigned int maximum = p.maximum;
            if (maximum > 0 || m_state == KY_PARSE_OK) {
                unsigned int matched = m_state == KY_PARSE_OK ? 1 : 0;
                unsigned int evaluations = 1;
                while (m_state == KY_PARSE_OK && evaluations < maximum && m_target->hasData()) {
                    const unsigned int before = m_target->getTokenPos();
                    r = element(e);
                    if (r != 1)
                        return r;
                    ++evaluations;
                    if (m_state == KY_PARSE_OK)
                        ++matched;
                    // An iteration that consumes nothing matches the same way
                    // every time: the rest of the count would match as well.
                    if (m_state == KY_PARSE_OK && m_target->getTokenPos() == before) {
                        matched = maximum;
                        break;
                    }
                }
                m_state = matched >= p.minimum ? s : KY_PARSE_NO_MATCH;
            } else {
                m_state = s;
            }
            m_pos = p.pos;
            return 1;
        }
        case Repetition::COUNT: {
            const unsigned int count = p.maximum;
            if (count > 0 || m_state == KY_PARSE_OK) {
                unsigned int evaluations = 1;
                while (evaluations < count && m_state == KY_PARSE_OK) {
                    if (!m_target->hasData()) {
                        m_state = KY_PARSE_NO_MATCH;
                        break;
                    }
                    const unsigned int before = m_target->getTokenPos();
                    r = element(e);
                    if (r != 1)
                        return r;
                    ++evaluations;
                    // As above: a match that consumes nothing repeats to the count.
                    if (m_state == KY_PARSE_OK && m_target->getTokenPos() == before)
                        break;
                }
            } else {
                m_state = s;
            }
            m_pos = p.pos;
            return 1;
        }
        case Repetition::ERROR:
            return syntaxError(p.error, p.errorPos);
        case Repetition::CUT:
            m_pos = m_program.length;
            throw KY_BASIC_PARSE_OUT_OF_DATA;
        }
        return 1;
    }

    int element(const Element& e)
    {
        const unsigned int level = m_target->m_callLevel++;
        m_pos = e.pos;
        switch (e.kind) {
        case Element::IDENT:
            if (m_state == KY_PARSE_OK) {
                m_state = m_target->evaluate(e.text.data(), static_cast<unsigned int>(e.text.size()), e.index);
                if (m_state == KY_PARSE_ERROR)
                    return 0;
            }
            return 1;
        case Element::LITERAL:
            if (m_state == KY_PARSE_OK) {
                const std::u16string& literal =
                    m_target->literalText(e.text.data(), static_cast<unsigned int>(e.text.size()), e.index);
                m_state = m_target->parseLiteral(literal.data(), static_cast<unsigned int>(literal.size()));
            }
            return 1;
        case Element::INLINE:
            if (m_state == KY_PARSE_OK)
                m_state = m_target->parseLiteral(e.literal.data(), static_cast<unsigned int>(e.literal.size()));
            return 1;
        case Element::SET:
            if (m_state == KY_PARSE_OK)
                m_state = m_target->parseCharacterClass(e.text.data(), static_cast<unsigned int>(e.text.size()));
            return 1;
        case Element::CAPTURE:
            m_target->pushMark(false);
            return 1;
        case Element::UNWIND:
            m_target->pushMark(m_state == KY_PARSE_OK);
            return 1;
        case Element::COMMENT:
            return 1;
        case Element::GROUP: {
            m_pos = e.openPos;
            if (m_target->m_depth >= m_target->m_maxDepth)
                return depthError();
            ++m_target->m_depth;
            const int r = expression(m_program.expressions[e.expression]);
            --m_target->m_depth;
            if (r == 0)
                return 0;
            if (!e.closed)
                return syntaxError(e.error, e.closePos);
            m_pos = e.closePos;
            return 1;
        }
        case Element::ABSENT:
            break;
        case Element::ERROR:
            return syntaxError(e.error, e.pos);
        }
        return m_target->unwindCalls(level) ? 2 : 0;
    }

    int depthError()
    {
        const kyString name = m_target->nameOf(m_ruleID, m_ruleIDLength);
        m_target->setError("Nesting deeper than %d in rule '%s' at (Line:%d,Col:%d)", m_target->m_maxDepth, name, 0,
                           m_pos);
        return 0;
    }

    friend class kyParserFunction<T, Base>;
    Target* m_target;
    kyParseResult m_state;
    const Program& m_program;
    unsigned int m_pos;
    const char* m_ruleID;
    unsigned int m_ruleIDLength;
};

template <class T, class Base>
inline kyParseResult kyParserFunction<T, Base>::evaluate(const char* id, unsigned int length, int index)
{
    // Most evaluations call a registered function: they go straight to it.
    if (!m_trace && !m_timing) {
        const Slot* slot = slotFor(id, length, index, false);
        if (slot && !slot->rule.valid() && slot->function.valid()) {
            const Function function = slot->function->m_function;
            return (static_cast<T*>(this)->*function)();
        }
    }
    return evaluateSlot(id, length, index);
}

template <class T, class Base>
kyParseResult kyParserFunction<T, Base>::evaluateSlot(const char* id, unsigned int length, int index)
{
    Slot* slot = slotFor(id, length, index, false);
    const bool hasRule = slot && slot->rule.valid();
    const bool hasFunction = slot && slot->function.valid();
    kyString name;
    if (m_trace || m_timing || !(hasRule || hasFunction))
        name = nameOf(id, length);
    if (m_timing)
        kyEnterPerformanceSection(name);

    if (hasRule) {
        // The rule record stays alive while it runs even if a function replaces it.
        kyRefPointer<kyRuleInfo> rule(slot->rule);
        if (m_depth == 0) {
            // Marks no function consumed in an earlier evaluation are stale here.
            m_marks.clear();
            m_callLevel = 0;
        }
        if (m_depth >= m_maxDepth) {
            this->setError("Nesting deeper than %d in rule '%s' at (Line:%d,Col:%d)", m_maxDepth,
                           nameOf(id, length), 0, 0);
            if (m_timing)
                kyLeavePerformanceSection();
            return KY_PARSE_ERROR;
        }
        const bool bounded = slot->nestingLimit != 0;
        if (bounded && slot->nesting >= slot->nestingLimit) {
            if (slot->nestingError.isEmpty())
                this->setError("Rule '%s' nested deeper than %d", nameOf(id, length), slot->nestingLimit);
            else
                this->setError(slot->nestingError);
            if (m_timing)
                kyLeavePerformanceSection();
            return KY_PARSE_ERROR;
        }
        if (bounded)
            ++slot->nesting;
        NestingCount nesting(this, id, length, index, bounded);
        // A rule whose every alternative fails at its first token element is
        // not evaluated: its plan leaves the same marks, levels and input.
        const kyParserFunctionImplementation::kyRuleFailPlan& plan = rule->m_program.failPlan;
        if (plan.usable && !m_trace && !m_timing && m_depth + plan.groupDepth < m_maxDepth &&
            firstElementsFail(rule->m_program))
            return failByPlan(plan, id, length);
        if (m_trace)
            traceMessage("Parsing Rule     : %s%s(Line:%d,Col:%d)", name, nullptr);
        kyParserFunctionEvaluator<T, Base> evaluator(this, id, length, rule->m_program);
        int r;
        ++m_depth;
        try {
            r = evaluator.parseExpression();
        } catch (kyBasicParseException) {
            r = 0;
        } catch (...) {
            --m_depth;
            if (m_timing)
                kyLeavePerformanceSection();
            throw;
        }
        --m_depth;
        if (m_timing)
            kyLeavePerformanceSection();
        if (r != 1) {
            if (name.isEmpty())
                name = nameOf(id, length);
            if (!this->hasError())
                this->setError("Expression mismatch in rule '%s' at (Line:%d,Col:%d) -> %s", name, 0,
                               evaluator.getColumn(), getRuleText(name));
            if (m_trace)
                kyMessage::message(KY_MESSAGE_DEBUG, "Parse Error:'%s' in rule '%s' at (Line:%d,Col:%d) -> %s",
                                   this->getError(), name, 0, evaluator.getColumn(), getRuleText(name));
            return KY_PARSE_ERROR;
        }
        const kyParseResult state = evaluator.getState();
        if (m_trace)
            traceMessage("Exit Rule        : %s%s(Line:%d,Col:%d)\tResult:%s", name, &state);
        return state;
    }

    if (m_trace)
        traceMessage("Parsing Function : %s%s(Line:%d,Col:%d)", name, nullptr);
    kyParseResult result;
    try {
        if (hasFunction) {
            const Function function = slot->function->m_function;
            result = (static_cast<T*>(this)->*function)();
        } else {
            result = Base::parseFunction(name);
        }
    } catch (...) {
        if (m_timing)
            kyLeavePerformanceSection();
        throw;
    }
    if (m_trace)
        traceMessage("Exit Function    : %s%s(Line:%d,Col:%d)\tResult:%s", name, &result);
    if (m_timing)
        kyLeavePerformanceSection();
    return result;
}

#endif
