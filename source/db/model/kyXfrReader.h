#ifndef KYXFRREADER_H
#define KYXFRREADER_H

#include "kyDbExport.h"
#include "kyParserFunction.h"

/// The validating reader of xfr files: the grammar engine instantiated on
/// itself, with the xfr grammar (98 rules, start rule "xfr") compiled by the
/// constructor and four functions registered in this order: "fNum" (a
/// decimal number), "fInt" (an optionally signed integer), "fWS" (one blank,
/// tab, carriage return or line feed) and "fEvalVersion" (the version check).
/// It reads in the token reader's byte mode: one byte is one character.
///
/// Nested "body" blocks are followed by recursion and are bounded to
/// MAX_BODY_DEPTH levels: a deeper one ends the evaluation with Error and the
/// error text "Body blocks nested deeper than 256".
///
/// One reader serves one load on one thread; nothing is shared between readers.
class KYDB_EXPORT kyXfrReader : public kyParserFunction<kyXfrReader, kyBasicParser>
{
public:
    /// The deepest nesting of "body" blocks that validates.
    static constexpr unsigned int MAX_BODY_DEPTH = 256;

    kyXfrReader();
    virtual ~kyXfrReader();

    /// The version check after "Version": takes the number written since the
    /// newest "$" mark and compares it numerically with 0.93. OK when equal;
    /// otherwise the error text "Wrong version (%s)" with the number as
    /// written, and Error, which ends the evaluation where it stands.
    kyParseResult evalVersion();

    /// The grammar text the constructor compiles, one rule a line.
    static const char* getGrammarText();
};

#endif
