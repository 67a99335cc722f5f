#ifndef KYSTRINGPARSER_H
#define KYSTRINGPARSER_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyParserFunction.h"
#include "kyReference.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyString.h"

/// A grammar parser whose functions collect matched pieces of the input into
/// a list of strings: "fPush" takes the text since the latest "$" mark,
/// "fPushStr" the same less its first and last character. The reader's
/// primitives are registered as "fWS", "fIdent", "fPlain", "fInt", "fNum",
/// "fHexS" and "digit"; the rules "fHex", "fStr", "fToken" and "fEnd" are
/// added after the caller's grammar.
class KYBASE_EXPORT kyStringParser : public kyParserFunction<kyStringParser, kyBasicParser>, public kyReference
{
    KY_DECLARE_TYPE()

public:
    explicit kyStringParser(const kyString& grammar);
    ~kyStringParser() override;

    /// Evaluates the named rule over the current adapter and returns the
    /// captured texts (also after a failure: those captured before it).
    /// flag, when given, is 1 on success and 0 when the result was not OK.
    kyArray<kyString> parseArguments(const kyString& rule, unsigned char* flag);
    /// Empties the parser caches of every thread (no thread may be inside parse).
    static void cleanUpParsers();
    /// Evaluates "main" over text (not copied; it must outlive the call) and
    /// returns the captured texts; the adapter is detached afterwards.
    kyArray<kyString> parseText(const kyString& text, unsigned char* flag);

    kyParseResult fPush();
    kyParseResult fPushStr();

    /// The number of texts captured by the last evaluation, and one of them.
    unsigned int getCapturedCount() const { return static_cast<unsigned int>(m_count); }
    const kyString& getCaptured(unsigned int index) const { return m_captured[index]; }

private:
    void append(kyString&& text);

    kyString* m_captured;
    unsigned int m_capacity;
    unsigned int m_count;
    kyRefPointer<kySerializeAdapterMemory> m_input;
    // The identifier of the rule evaluated last, so that repeated calls skip the name lookup.
    kyString m_lastRule;
    kyString m_lastRuleID;
};

/// Splits text by a scanf-like format, returning the captured texts in order.
/// Directives: %l integer, %n number (decimal separator decimal), %i
/// identifier, %p plain identifier, %s quoted text (without quotes), %t one
/// character, %x hexadecimal digits, %e the rest, %w optional white space,
/// %% a percent sign, %'set' a mark and a character set, %"grammar" raw
/// grammar, %$ a mark, %* %+ %? quantifiers, %@ capture since the newest mark.
/// flag, when given, is set to 1 and to 0 when the text does not match.
/// Compiled formats are cached per thread.
KYBASE_EXPORT kyArray<kyString> parse(const kyString& format, const kyString& text, unsigned char* flag = nullptr,
                                      unsigned short decimal = '.');

/// The grammar text parse builds for format (exposed for diagnostics).
KYBASE_EXPORT kyString kyStringParserGrammar(const kyString& format, unsigned short decimal);

#endif
