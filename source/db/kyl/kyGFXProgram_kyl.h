#ifndef KYGFXPROGRAM_KYL_H
#define KYGFXPROGRAM_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyGFXProgram": the program "ref" names, the built-in
/// program "builtin" names in slot "type" ("vertex", "geometry",
/// "fragment", "software"; 0 otherwise), or a new one; "global" uses the
/// global scripts. The program becomes the current object (user data inside
/// attaches to it) and is set in its slot of the state "state" names (the
/// current node's without it); parameters, user data and "source" follow.
/// Writing gives a built-in program as "builtin" and its name only, any
/// other as "global", its parameters, its user-data containers and its
/// script in a "source" element. Errors: "Missing reference in kyGFXProgram
/// ref='%d'", "Missing builtin shader '%s'", "Multiple id found. id=%d",
/// "Missing state in kyGFXProgram".
class KYDB_EXPORT kyGFXProgram_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyGFXProgramParameter": one local parameter of the program
/// "program" names, with "type" ("int", "float", "vec2", "ivec2"; default
/// "float"), "name" and "pos"; the value is the content: one number, or
/// "{x,y}" for the two-component types (as the writer gives them). Errors:
/// "Missing program in kyGFXProgramParameter", "Missing reference in
/// kyGFXProgramParameter ref='%d'", "Wrong number of arguments in
/// kyGFXProgramParameter", "Wrong type in kyGFXProgramParameter type='%s'"
/// and the value parser's texts.
class KYDB_EXPORT kyGFXProgramParameter_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "source" (read only; the program element writes it): the
/// CDATA section inside becomes the script of the program "program" names.
/// Errors: "Missing program in source", "Missing source CDATA section".
class KYDB_EXPORT source_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
