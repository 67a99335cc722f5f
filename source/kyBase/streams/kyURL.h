#ifndef KYURL_H
#define KYURL_H

#include "kyBaseExport.h"
#include "kyString.h"

/// URL helpers beside the splitter of kySerializeAdapter (getURLBaseEncoding,
/// getURLAttributeValue, hasURLAttributeValue).

/// Splits the text of a cached window, offset "," length "," URL, where the
/// offset may carry a leading "cache:". False when any of the three fields is
/// empty; numbers are read with kyString::num and cut to 32 bits. The inner
/// URL may itself contain commas. Outputs may be null.
KYBASE_EXPORT bool kyParseCacheURL(const kyString& text, int* offset, int* length, kyString* url);

/// The text the registered GUID dictionaries give for a GUID written in
/// braces; empty when text is no braced GUID or no dictionary knows it.
KYBASE_EXPORT kyString kyLookupGuidURL(const kyString& text);

/// True when text starts with "{" and ends with "}".
KYBASE_EXPORT bool kyIsBracedText(const kyString& text);

#endif
