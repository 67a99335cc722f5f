/*
 * Turns a command line into two ordered lists, options and plain arguments, and answers typed
 * lookups on them. splitText cuts a text into words, while the argc/argv constructors pass their
 * values straight to addWord, which files each word in one of the lists. An option stores only how
 * many plain arguments came before it, so its values are found by comparing that number with the
 * next option's. Reading an option value marks the argument consumed, and positional queries can
 * skip marked ones, so options need to be read first.
 */
#include "kyArgumentParser.h"

#include "kyMessage.h"
#include "kyStringTokenizer.h"
#include "kyUTF8.h"

#include <cstdlib>

kyReference* kyArgumentParser::kyArgOption::clone() const
{
    kyArgOption* copy = new kyArgOption(m_name, m_position);
    // The constructor takes only name and position, so the copy mode has to be carried over by
    // hand.
    copy->setCopyMode(getCopyMode());
    return copy;
}

kyReference* kyArgumentParser::kyArgArgument::clone() const
{
    kyArgArgument* copy = new kyArgArgument(m_text);
    // The constructor starts every argument as unconsumed; without this line a clone would offer
    // values already read as positional arguments again.
    copy->m_consumed = m_consumed;
    copy->setCopyMode(getCopyMode());
    return copy;
}

namespace {

bool sameName(const kyString& a, const kyString& b, unsigned char caseSensitive)
{
    return caseSensitive ? a == b : a.toLower() == b.toLower();
}

// Encodes one wchar_t at a time as UTF-8 and appends just the bytes the encoder reports. A null
// pointer gives an empty string, which addWord later drops.
kyString wideToString(const wchar_t* value)
{
    kyString text;
    if (!value)
        return text;
    for (; *value; ++value) {
        char bytes[8];
        unsigned int size = kyUInt32ToUTF8(bytes, static_cast<unsigned int>(*value));
        text += kyString(bytes, static_cast<unsigned short>(size));
    }
    return text;
}

template <class T>
T integerOf(const kyString& text)
{
    return static_cast<T>(text.num());
}

} // namespace

kyArgumentParser::kyArgumentParser(const kyString& text, const kyString& prefix) : m_exitOnError(1)
{
    setArgumentString(text, prefix);
}

kyArgumentParser::kyArgumentParser(int count, char** values, const kyString& prefix) : m_exitOnError(1)
{
    // Each value is one word: the program was handed its arguments already
    // split, and splitting them again would break a value holding a space.
    kyString text;
    // This joined text only serves getArgOptString. The lists are filled by the second loop from
    // the values themselves, so a value such as "a b" stays one argument.
    for (int i = 0; i < count; ++i)
        text += kyString(values[i] ? values[i] : "") + " ";
    m_text = text;
    for (int i = 0; i < count; ++i)
        addWord(kyString(values[i] ? values[i] : ""), prefix);
}

kyArgumentParser::kyArgumentParser(int count, wchar_t** values, const kyString& prefix) : m_exitOnError(1)
{
    kyString text;
    for (int i = 0; i < count; ++i)
        text += wideToString(values[i]) + " ";
    m_text = text;
    // Same two passes as the char version: a null value adds a lone space to the text and nothing
    // to the lists.
    for (int i = 0; i < count; ++i)
        addWord(wideToString(values[i]), prefix);
}

kyArgumentParser::kyArgumentParser(const kyArgumentParser& other)
    : m_options(other.m_options), m_arguments(other.m_arguments), m_error(other.m_error), m_syntax(other.m_syntax),
      m_text(other.m_text), m_exitOnError(other.m_exitOnError)
{
}

kyArgumentParser& kyArgumentParser::operator=(const kyArgumentParser& other)
{
    if (this != &other) {
        m_options = other.m_options;
        m_arguments = other.m_arguments;
        m_error = other.m_error;
        m_syntax = other.m_syntax;
        m_text = other.m_text;
        m_exitOnError = other.m_exitOnError;
    }
    return *this;
}

kyArgumentParser::~kyArgumentParser() = default;

// Replaces the parsed state completely, but leaves the syntax text and the exit flag alone. The
// help check is not repeated here; it runs only inside setSyntaxString, so that call belongs after
// the arguments are in place.
void kyArgumentParser::setArgumentString(const kyString& text, const kyString& prefix)
{
    m_error.clear();
    m_options.clear();
    m_arguments.clear();
    m_text = text;
    splitText(text, prefix);
}

void kyArgumentParser::splitText(const kyString& text, const kyString& prefix)
{
    kyStringTokenizer tokenizer(text);
    tokenizer.useSlashComment(0);
    tokenizer.useStrings(1);
    kyString word;
    for (;;) {
        kyLexDataType type = tokenizer.getDataType(1);
        if (type == KY_LEX_NONE) {
            // The text need not end in white space, so the last word is filed here. If white space
            // came last, the word is empty and addWord ignores it.
            addWord(word, prefix);
            break;
        }
        if (type == KY_LEX_WHITE_SPACE) {
            addWord(word, prefix);
            word.clear();
            continue;
        }
        // Quotes are removed per token, before the word is filed. Tokens that touch are joined, so
        // x"a b"c becomes the single word xa bc, and a quoted "-v" still counts as an option.
        kyString scanned = tokenizer.getScannedBuffer();
        if (scanned.isFirst('\''))
            scanned = scanned.strip('\'');
        else if (scanned.isFirst('"'))
            scanned = scanned.strip('"');
        word += scanned;
        // A token that read nothing would never reach the end.
        if (tokenizer.getScannedSize() == 0 && !tokenizer.hasData(1)) {
            addWord(word, prefix);
            break;
        }
    }
}

void kyArgumentParser::addWord(const kyString& word, const kyString& prefix)
{
    if (word.isEmpty())
        return;
    // The length test keeps a word that is just the prefix, such as a lone "-", as a plain
    // argument instead of an option without a name.
    if (word.length() > prefix.length() && word.isFirst(prefix)) {
        kyString rest = word.right(static_cast<unsigned short>(word.length() - prefix.length()));
        // A prefixed word that reads as a nonzero number is a value: "-5" or "-2.5" goes to the
        // arguments with its sign, while "-size" becomes the option "size".
        if (rest.real('.') == 0) {
            // The current argument count is the index that the option's first value will get. For
            // "prog -a 1 2 -b 3" the arguments are prog, 1, 2, 3, and a gets position 1, b
            // position 3.
            m_options.append(new kyArgOption(rest, m_arguments.getSize()));
            return;
        }
    }
    m_arguments.append(new kyArgArgument(word));
}

void kyArgumentParser::setSyntaxString(const kyString& syntax)
{
    m_syntax = syntax;
    if (syntax.isEmpty())
        return;
    // An empty syntax returned above, so a help option ends the program only when there is a text
    // to show. Both names are matched without regard to case.
    if (!findOption("help", 0) && !findOption("h", 0))
        return;
    sendSyntax(KY_MESSAGE_NOTICE);
    std::exit(0);
}

// The flag governs missing option values only. Help in setSyntaxString and a wrong count in
// checkArgumentCount end the program whatever it is set to.
void kyArgumentParser::exitOnError(unsigned char on)
{
    m_exitOnError = on;
}

// --- Options ---------------------------------------------------------------------

kyArgumentParser::kyArgOption* kyArgumentParser::findOption(const kyString& name, unsigned char caseSensitive) const
{
    // The first match wins. With "-v 1 -v 2" every lookup by name sees the first v, and the value
    // 2 stays unconsumed unless it is read as a plain argument.
    kyListIterator<kyArgOption> it(m_options);
    while (kyArgOption* option = it.iterate())
        if (sameName(option->m_name, name, caseSensitive))
            return option;
    return nullptr;
}

namespace {

/// The option's value range: the arguments from its position up to the next
/// option's position (the end for the last option).
unsigned int valueEnd(const kyRefList<kyArgumentParser::kyArgOption>& options,
                      const kyArgumentParser::kyArgOption* option, unsigned int argumentCount)
{
    kyListIterator<kyArgumentParser::kyArgOption> it(options);
    while (kyArgumentParser::kyArgOption* current = it.iterate()) {
        if (current == option) {
            // Options are appended in reading order, so their positions never decrease and the
            // next one's position closes this range. With a at 1 and b at 3, a owns arguments 1
            // and 2; two options in a row share a position, which leaves the first without values.
            kyArgumentParser::kyArgOption* next = it.iterate();
            return next ? next->m_position : argumentCount;
        }
    }
    return argumentCount;
}

} // namespace

// Only looks and marks nothing consumed. When the option is absent, the two output values are left
// untouched, so callers should test the result before using them.
unsigned char kyArgumentParser::hasOption(const kyString& name, unsigned char caseSensitive, unsigned int* position,
                                          unsigned int* valueCount) const
{
    kyArgOption* option = findOption(name, caseSensitive);
    if (!option)
        return 0;
    if (position)
        *position = option->m_position;
    if (valueCount) {
        unsigned int end = valueEnd(m_options, option, m_arguments.getSize());
        *valueCount = end > option->m_position ? end - option->m_position : 0;
    }
    return 1;
}

kyString kyArgumentParser::getOptionString(const kyString& name, unsigned char caseSensitive) const
{
    kyArgOption* option = findOption(name, caseSensitive);
    if (!option)
        return kyString();
    unsigned int end = valueEnd(m_options, option, m_arguments.getSize());
    kyString text;
    for (unsigned int i = option->m_position; i < end; ++i) {
        // No null test is needed: i stays below end, which is at most the number of all arguments,
        // and the lookup counts consumed ones too.
        kyArgArgument* argument = argumentAt(i, false);
        argument->m_consumed = 1;
        if (i != option->m_position)
            text += ' ';
        text += argument->m_text;
    }
    return text;
}

int kyArgumentParser::optionValueText(const kyString& name, unsigned int index, unsigned char optional,
                                      unsigned char caseSensitive, kyString* text) const
{
    kyArgOption* option = findOption(name, caseSensitive);
    if (!option)
        return 0;
    unsigned int end = valueEnd(m_options, option, m_arguments.getSize());
    // The first comparison keeps the unsigned subtraction from wrapping. With position 1 and end
    // 3, index 1 reads argument 2, and index 2 counts as missing.
    if (end > option->m_position && end - option->m_position > index) {
        kyArgArgument* argument = argumentAt(option->m_position + index, false);
        argument->m_consumed = 1;
        *text = argument->m_text;
        return 1;
    }
    if (optional)
        return 0;
    // The number shown is the zero-based index, so a missing first value reads "Missing argument
    // 0". The dash is part of the message, whatever prefix was used for splitting.
    m_error = kyString::formatString("Missing argument %d for option '-%s'", kyArgument(index),
                                     kyArgument(option->m_name));
    // Returns only when exitOnError was turned off. The -1 then tells callers to give an empty or
    // zero result instead of the default, and m_error holds the reason.
    errorExit();
    return -1;
}

kyString kyArgumentParser::getOptionValue(const kyString& name, const kyString& defaultValue, unsigned int index,
                                          unsigned char optional, unsigned char caseSensitive) const
{
    kyString text;
    int found = optionValueText(name, index, optional, caseSensitive, &text);
    return found == 0 ? defaultValue : text;
}

// One body for all non-string types. CONVERT is an expression over the local variable text and is
// evaluated only after a value was found, so a default is returned unconverted.
#define KY_TYPED_OPTION_VALUE(T, CONVERT)                                                                      \
    T kyArgumentParser::getOptionValue(const kyString& name, const T& defaultValue, unsigned int index,        \
                                       unsigned char optional, unsigned char caseSensitive) const             \
    {                                                                                                          \
        kyString text;                                                                                         \
        int found = optionValueText(name, index, optional, caseSensitive, &text);                              \
        if (found == 0)                                                                                        \
            return defaultValue;                                                                               \
        if (found < 0)                                                                                         \
            return static_cast<T>(0);                                                                                       \
        return CONVERT;                                                                                        \
    }

// The type of the default picks the overload. An unsigned char is a yes/no flag here, so the value
// "7" gives 1; a caller who wants the number must pass an int default.
KY_TYPED_OPTION_VALUE(unsigned char, static_cast<unsigned char>(text.yesNo() ? 1 : 0))
KY_TYPED_OPTION_VALUE(signed char, integerOf<signed char>(text))
KY_TYPED_OPTION_VALUE(short, integerOf<short>(text))
KY_TYPED_OPTION_VALUE(unsigned short, integerOf<unsigned short>(text))
KY_TYPED_OPTION_VALUE(int, integerOf<int>(text))
KY_TYPED_OPTION_VALUE(unsigned int, integerOf<unsigned int>(text))
KY_TYPED_OPTION_VALUE(long long, integerOf<long long>(text))
KY_TYPED_OPTION_VALUE(unsigned long long, integerOf<unsigned long long>(text))
KY_TYPED_OPTION_VALUE(float, static_cast<float>(text.real('.')))
KY_TYPED_OPTION_VALUE(double, text.real('.'))

#undef KY_TYPED_OPTION_VALUE

unsigned int kyArgumentParser::getOptionCount() const
{
    return m_options.getSize();
}

// --- Plain arguments ---------------------------------------------------------------

kyArgumentParser::kyArgArgument* kyArgumentParser::argumentAt(unsigned int index, bool onlyRemaining) const
{
    unsigned int at = 0;
    kyListIterator<kyArgArgument> it(m_arguments);
    while (kyArgArgument* argument = it.iterate()) {
        if (onlyRemaining && argument->m_consumed)
            continue;
        // The counter moves only for arguments that pass the filter. With prog, 1, 2 and the 1
        // consumed, index 1 means "2" among the remaining ones, but "1" among all.
        if (at++ == index)
            return argument;
    }
    return nullptr;
}

kyString kyArgumentParser::getArgument(unsigned int index, unsigned char onlyRemaining) const
{
    kyArgArgument* argument = argumentAt(index, onlyRemaining != 0);
    if (!argument)
        return kyString();
    // Reading by remaining index must not mark, because each mark would shift the numbers of the
    // arguments behind it and a loop over rising indexes would skip some.
    if (!onlyRemaining)
        argument->m_consumed = 1;
    return argument->m_text;
}

unsigned int kyArgumentParser::getArgumentCount(unsigned char onlyRemaining) const
{
    if (!onlyRemaining)
        return m_arguments.getSize();
    unsigned int count = 0;
    kyListIterator<kyArgArgument> it(m_arguments);
    while (kyArgArgument* argument = it.iterate())
        if (!argument->m_consumed)
            ++count;
    return count;
}

kyString kyArgumentParser::getArgumentString(unsigned char onlyRemaining) const
{
    kyString text;
    bool first = true;
    kyListIterator<kyArgArgument> it(m_arguments);
    while (kyArgArgument* argument = it.iterate()) {
        if (onlyRemaining && argument->m_consumed)
            continue;
        if (!first)
            text += ' ';
        first = false;
        const kyString& word = argument->m_text;
        // A result below the length means the character was found; this is how find tells a hit
        // from a miss here.
        bool quote = word.find(' ') < word.length() || word.find('\n') < word.length() ||
                     word.find('\r') < word.length();
        if (quote)
            text += kyString("'") + word + "'";
        else
            text += word;
    }
    return text;
}

kyString kyArgumentParser::getArgumentValue(unsigned int index, const kyString& defaultValue) const
{
    // The bound is the count of all arguments, while the lookup counts remaining ones. With three
    // arguments, one of them consumed, index 2 gives the empty string and index 3 the default.
    if (index >= m_arguments.getSize())
        return defaultValue;
    kyArgArgument* argument = argumentAt(index, true);
    return argument ? argument->m_text : kyString();
}

#define KY_TYPED_ARGUMENT_VALUE(T, CONVERT)                                                                    \
    T kyArgumentParser::getArgumentValue(unsigned int index, const T& defaultValue) const                      \
    {                                                                                                          \
        if (index >= m_arguments.getSize())                                                                    \
            return defaultValue;                                                                               \
        kyArgArgument* argument = argumentAt(index, true);                                                     \
        kyString text = argument ? argument->m_text : kyString();                                              \
        return CONVERT;                                                                                        \
    }

// Follows the same rules as the string form, and reading does not consume. There is no float
// version; a float default is promoted and selects the double one.
KY_TYPED_ARGUMENT_VALUE(unsigned char, static_cast<unsigned char>(text.yesNo() ? 1 : 0))
KY_TYPED_ARGUMENT_VALUE(signed char, integerOf<signed char>(text))
KY_TYPED_ARGUMENT_VALUE(short, integerOf<short>(text))
KY_TYPED_ARGUMENT_VALUE(unsigned short, integerOf<unsigned short>(text))
KY_TYPED_ARGUMENT_VALUE(int, integerOf<int>(text))
KY_TYPED_ARGUMENT_VALUE(unsigned int, integerOf<unsigned int>(text))
KY_TYPED_ARGUMENT_VALUE(long long, integerOf<long long>(text))
KY_TYPED_ARGUMENT_VALUE(unsigned long long, integerOf<unsigned long long>(text))
KY_TYPED_ARGUMENT_VALUE(double, text.real('.'))

#undef KY_TYPED_ARGUMENT_VALUE

void kyArgumentParser::checkArgumentCount(unsigned int count)
{
    // Counts what no option has claimed, including the program name when it came from argv. For
    // "prog -o out in" the count is 2 once the value of o has been read, but 3 before that.
    if (getArgumentCount(1) == count)
        return;
    if (m_syntax.isEmpty())
        kyMessage::message(KY_MESSAGE_WARNING, " Wrong number of arguments (%d)", kyArgument(count));
    else if (m_arguments.getSize() == 0)
        kyMessage::message(KY_MESSAGE_WARNING, " Wrong number of arguments (%d) - Syntax: %s", kyArgument(count),
                           kyArgument(m_syntax));
    else
        kyMessage::message(KY_MESSAGE_WARNING, " Wrong number of arguments (%d) - Syntax: %s %s",
                           kyArgument(count), kyArgument(m_arguments.getFirst()->m_text),
                           kyArgument(m_syntax));
    // A wrong count is an error like a missing option value: the program must
    // not report success.
    std::exit(99);
}

// --- Errors --------------------------------------------------------------------------

void kyArgumentParser::sendSyntax(int level) const
{
    // The first plain argument stands in for the program name in front of the syntax. The size
    // test comes first because an empty list has no first entry to read.
    if (m_arguments.getSize() == 0)
        kyMessage::message(level, " Syntax: %s", kyArgument(m_syntax));
    else
        kyMessage::message(level, " Syntax: %s %s", kyArgument(m_arguments.getFirst()->m_text),
                           kyArgument(m_syntax));
}

void kyArgumentParser::errorExit() const
{
    // With the flag off the program goes on, and the caller is expected to ask hasError or
    // getError.
    if (!m_exitOnError)
        return;
    if (!m_syntax.isEmpty())
        sendSyntax(KY_MESSAGE_WARNING);
    kyMessage::message(KY_MESSAGE_WARNING, "Error:%s", kyArgument(m_error));
    std::exit(99);
}

kyString kyArgumentParser::getArgOptString() const
{
    return m_text;
}

kyString kyArgumentParser::getError() const
{
    return m_error;
}

// The error outlasts later successful queries. It goes away when setArgumentString runs or an
// assignment replaces it, and another missing value overwrites it.
unsigned char kyArgumentParser::hasError() const
{
    return m_error.isEmpty() ? 0 : 1;
}
