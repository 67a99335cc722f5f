#ifndef KYDYNAMICTYPEARGUMENTPARSER_H
#define KYDYNAMICTYPEARGUMENTPARSER_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyDynamicType.h"
#include "kyParserFunction.h"
#include "kyQueue.h"
#include "kyString.h"

/// Reads a comma-separated list of values from the adapter set with
/// setAdapter into dynamic values: numbers (1.5, -2.5e3), strings in single
/// or double quotes (no escapes), booleans (any word of the letters of
/// yes/no/true/false; yes and true give 1, the others 0), GUIDs in braces
/// and nested [ ... ] lists, which become array values. Spaces (not tabs)
/// may stand around values and commas.
///
/// Used by one thread at a time; one parser can read several texts in turn.
class KYBASE_EXPORT kyDynamicTypeArgumentParser
    : public kyParserFunction<kyDynamicTypeArgumentParser, kyBasicParser>
{
public:
    kyDynamicTypeArgumentParser();
    ~kyDynamicTypeArgumentParser() override;

    /// The values of the text, read with the named rule (callers pass
    /// "arg_list"). Text left after a complete list: the values read, with
    /// the error "Not All arguments were parsed". A nested list left open:
    /// an empty array with the error "Array not properly closed". A text the
    /// rule does not match: an empty array with the engine's error text.
    kyArray<kyDynamicType> parseArguments(const kyString& rule);

    kyParseResult fNum();
    kyParseResult fString();
    kyParseResult fBool();
    kyParseResult fArrayBegin();
    kyParseResult fArrayEnd();
    kyParseResult fGUID();

private:
    /// The values of a list in the order they were pushed.
    static kyArray<kyDynamicType> takeAll(kyQueue<kyDynamicType>& list);

    kyQueue<kyDynamicType> m_values;
    kyQueue<kyQueue<kyDynamicType>> m_saved;
};

#endif
