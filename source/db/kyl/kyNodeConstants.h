#ifndef KYNODECONSTANTS_H
#define KYNODECONSTANTS_H

#include "kyBasicParser.h"
#include "kyDbExport.h"
#include "kyParserFunction.h"

/// The grammar parser of the number lists that node constants are written
/// as in XML scene documents: two or three numbers in braces, five or six in
/// square brackets, separated by commas, with at most one space before the
/// list, after the opening bracket, around a comma and before the closing
/// bracket (the six-number list takes none before its third, fourth and
/// fifth comma). The caller hands it another parser's input with
/// continueParsingFrom and parses the rule "main"; a match leaves the numbers
/// in the two vectors and the list's form in the kind.
///
/// One read each: a parser is made per value and used by one thread.
class KYDB_EXPORT kyNodeConstants : public kyParserFunction<kyNodeConstants, kyBasicParser>
{
public:
    /// The forms of list "main" recognises.
    enum Kind : unsigned int {
        KIND_NONE = 0,
        KIND_VEC2 = 1, ///< {a, b}: first vector (a, b, 0)
        KIND_VEC3 = 2, ///< {a, b, c}: first vector (a, b, c)
        KIND_VEC5 = 3, ///< [a, b, c, d, e]: first vector (0, a, b), second (c, d, e)
        KIND_VEC6 = 4, ///< [a, b, c, d, e, f]: first vector (a, b, c), second (d, e, f)
    };

    /// Registers "fVec2", "fVec3", "fVec5", "fVec6", "NUM" and "SP", and
    /// compiles the grammar from its "mem:" URL.
    kyNodeConstants();
    ~kyNodeConstants() override;

    kyParseResult fVec2();
    kyParseResult fVec3();
    kyParseResult fVec5();
    kyParseResult fVec6();

    const double* getFirst() const { return m_first; }
    const double* getSecond() const { return m_second; }
    unsigned int getKind() const { return m_kind; }

    /// The grammar text, and its length (673 bytes).
    static const char* grammarText();
    static unsigned int grammarLength();

private:
    /// The texts of the count numbers of the list just matched, in list
    /// order: the last from its mark to the current position, each other
    /// between its two marks (missing marks give empty texts); as numbers.
    void takeNumbers(double* numbers, unsigned int count);

    double m_first[3];
    double m_second[3];
    unsigned int m_kind;
};

#endif
