#ifndef KYKYLREADERPARSER_H
#define KYKYLREADERPARSER_H

#include "kyDbExport.h"
#include "kyParserFunction.h"

class kyKYLReader;

/// The value parser of a kyl reader: reads vectors, matrices, weights and
/// number lists from an attribute text or from the element contents and
/// stores each value into the owning reader's current-value fields.
///
/// Every function returns KY_PARSE_OK (value stored), KY_PARSE_NO_MATCH (the
/// value's opening character is not there; nothing consumed) or
/// KY_PARSE_ERROR (error text set, e.g. "Missing number in Vec3"). White
/// space: a value may be preceded by spaces, tabs and line ends; inside it
/// only spaces and tabs, and none directly after an opening "{" or "[" of a
/// vector or weight value, nor after the "," of a number list.
class KYDB_EXPORT kyKYLReaderParser : public kyParserFunction<kyKYLReaderParser, kyBasicParser>
{
public:
    explicit kyKYLReaderParser(kyKYLReader* owner);
    ~kyKYLReaderParser() override;

    kyParseResult parseVec2();
    kyParseResult parseVec3();
    kyParseResult parseVec4();
    kyParseResult parseDoubleXYZ();
    /// One "[a,b,c,d]" set into the reader's current Vec4; a missing "[" is
    /// an error here.
    kyParseResult parseMatrix4Set();
    /// "[" four sets "]": set r, number c goes to storage index 4c + r.
    kyParseResult parseMatrix4();
    kyParseResult parseWeightValue();
    kyParseResult parseWeight();

    /// The list readers append to the reader's list of their kind, emptied
    /// first with room for the count hint (at most what the unread input can
    /// hold, so a hint in a document cannot reserve gigabytes).
    kyParseResult parseFloatArray(unsigned int hint);
    /// A comma-separated number list of any length into the float array.
    kyParseResult parseFloatList() { return parseFloatArray(0); }
    kyParseResult parseIntArray(unsigned int hint);
    kyParseResult parseULongArray(unsigned int hint);
    kyParseResult parseVec2Array(unsigned int hint);
    kyParseResult parseVec3Array(unsigned int hint);
    kyParseResult parseVec4Array(unsigned int hint);
    kyParseResult parseWeightArray(unsigned int hint);

    /// The hint limited to the bytes left in the input (each item takes at
    /// least one).
    unsigned int boundHint(unsigned int hint);

private:
    /// Consumes c when it is the next token.
    bool take(unsigned short c);
    /// A decimal number (parseNumber) converted with "." as the decimal point.
    bool number(double& value);
    /// An optionally signed integer.
    bool integer(long long& value);
    /// "{" n1 "," n2 ... "}" with count numbers; messages[] in check order.
    kyParseResult parseVector(double* values, unsigned int count, const char* const* messages);
    /// The numbers after the opening bracket, "," between them, then close.
    kyParseResult parseComponents(double* values, unsigned int count, const char* const* messages,
                                  unsigned short close);
    /// AWS "," number repeated after the first number; the callback stores.
    template <class Store>
    kyParseResult parseNumberList(bool integers, Store store);

    kyKYLReader* m_owner;
};

#endif
