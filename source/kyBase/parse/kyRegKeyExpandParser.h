#ifndef KYREGKEYEXPANDPARSER_H
#define KYREGKEYEXPANDPARSER_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyParserFunction.h"
#include "kyString.h"

/// Expands references in the text of the adapter set with setAdapter:
/// "$(" key ")" becomes the key's value (kyKeyDatabase::getUserKey: the
/// environment, then the user key, then the global key), "${" name "}" the
/// dotted IPv4 address of the first network adapter whose name contains the
/// name (0.0.0.0 when none); all other text is copied. References do not
/// nest, and inserted values are not expanded again.
///
/// Used by one thread at a time; kyRegKeyExpandedString makes one per text.
class KYBASE_EXPORT kyRegKeyExpandParser : public kyParserFunction<kyRegKeyExpandParser, kyBasicParser>
{
public:
    kyRegKeyExpandParser();
    ~kyRegKeyExpandParser() override;

    /// Expands the adapter's text and returns the expanded text so far. When
    /// input is left over (an unclosed reference), the error text becomes
    /// "Not All arguments were parsed". The output is never cleared: a
    /// second parse appends to the first result.
    kyString parse();

    kyParseResult fRegKey();
    kyParseResult fIFace();
    kyParseResult fString();

private:
    kyString m_output;
};

#endif
