#ifndef KYXMLATTRIBUTEREADER_H
#define KYXMLATTRIBUTEREADER_H

#include "kyBaseExport.h"
#include "kyDynamicArray.h"
#include "kyDynamicType.h"
#include "kyXmlSax.h"

/// Captures the one top-level dynamic value of an XML text: the value of a
/// dynamic-type element at level 1. A dynamic-type element at any other level
/// stops the read with "Nested Dynamic Attributes (%s)" (its name).
class KYBASE_EXPORT XmlAttributeReader : public kyXmlSax
{
public:
    XmlAttributeReader();
    ~XmlAttributeReader() override;

    bool onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int level) override;

    /// "void" until a value was captured.
    const kyDynamicType& getValue() const { return m_value; }
    /// 1 once a value was captured.
    unsigned char getFound() const { return m_found; }

private:
    kyDynamicType m_value;
    unsigned char m_found;
};

/// Writes value's XML element into output (replacing its contents): plain
/// output, payloads as hexadecimal, "kyDyn" or (with dynOnly) elementName as
/// the element name; with unicode as UTF-16 little-endian.
KYBASE_EXPORT void kyDynamicType2Xml(const kyDynamicType& value, kyDynamicArray<unsigned char>& output,
                                     unsigned char unicode, unsigned char dynOnly, const kyString& elementName);

/// The top-level dynamic value of an XML text. A parse error gives an "error"
/// value with the parser's text and leaves found alone; otherwise found (when
/// not null) receives whether a value was there, and a text without one gives
/// "void".
KYBASE_EXPORT kyDynamicType kyXml2DynamicType(const kyArray<unsigned char>& xml, unsigned char* found,
                                              unsigned char dynOnly);
KYBASE_EXPORT kyDynamicType kyXml2DynamicType(const char* xml, unsigned int length, unsigned char* found,
                                              unsigned char dynOnly);
/// length UTF-16 code units.
KYBASE_EXPORT kyDynamicType kyXml2DynamicType(const char16_t* xml, unsigned int length, unsigned char* found,
                                              unsigned char dynOnly);
/// length wide characters, each taken as UTF-16 (characters beyond U+FFFF as
/// a surrogate pair).
KYBASE_EXPORT kyDynamicType kyXml2DynamicType(const wchar_t* xml, unsigned int length, unsigned char* found,
                                              unsigned char dynOnly);

#endif
