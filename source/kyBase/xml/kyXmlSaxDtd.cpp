// The document type declaration of the XML reader: read and dropped. Nothing
// of it is kept or applied, no entity is expanded and nothing is fetched; the
// productions only recognise the declarations. Entity declarations are
// accepted without a definition only ("<!ENTITY name >"). The productions of
// the external subset and of conditional sections are offered to callers that
// read a DTD themselves; read never reaches them.
#include "kyXmlSax.h"

#include "implementation/kyXmlCharacters.h"
#include "implementation/kyXmlSaxScope.h"

using namespace kyXmlCharacters;

// Shared exit of the three recursive readers, readGroupRest, readConditionalSect and
// readIgnoreSectContents. Each compares its depth with m_maxElementDepth on entry, which bounds
// the call stack however deeply the input nests. The message is set here, so callers only have to
// pass the error up.
kyParseResult kyXmlSax::deepDeclaration()
{
    setError("Declaration nesting deeper than %d levels", m_maxElementDepth);
    return KY_PARSE_ERROR;
}

// --- Document type declaration -------------------------------------------------------

kyParseResult kyXmlSax::XML_read_28()
{
    if (!keyword(u"<!DOCTYPE", 9))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    // An external identifier has to be separated from the name. NO_MATCH from XML_read_75 only
    // means that none is given, so just the error is passed on.
    if (skipSpace()) {
        if (XML_read_75() == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        skipSpace();
    }
    if (hasData()) {
        if (next() == '[') {
            // The internal subset.
            for (;;) {
                reportProgress(0);
                kyParseResult item = XML_read_29();
                if (item == KY_PARSE_NO_MATCH)
                    item = XML_read_69();
                if (item == KY_PARSE_ERROR)
                    return KY_PARSE_ERROR;
                // Each round must consume an item or some white space to go on, which keeps the
                // loop from spinning in place. Otherwise it ends with the unreadable character
                // still unread, and the test for "]" judges it.
                if (item == KY_PARSE_OK || skipSpace())
                    continue;
                break;
            }
            if (nextChecked() != ']')
                KY_XML_FAIL();
            skipSpace();
        } else {
            // Not a subset: the character goes back so that the test for ">" below sees it.
            back(1);
        }
    }
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// Tries the alternatives in turn and stops at the first that answers OK or ERROR. This works only
// because an alternative that does not match leaves the input where it was: "<!ELEMENT" and
// "<!ENTITY" share their first three characters, so a failed keyword must not have used them up.
kyParseResult kyXmlSax::XML_read_29()
{
    kyParseResult result = XML_read_45();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_52();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_70();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_82();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_16();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_15();
    return result;
}

// --- Element declarations ------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_45()
{
    if (!keyword(u"<!ELEMENT", 9))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    if (!skipSpace())
        KY_XML_FAIL();
    const kyParseResult content = XML_read_46();
    if (content == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (content == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    skipSpace();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// Reads the content model after the element name. NO_MATCH is returned only before anything has
// been consumed; after "(" the result is OK or ERROR.
kyParseResult kyXmlSax::XML_read_46()
{
    if (keyword(u"EMPTY", 5) || keyword(u"ANY", 3))
        return KY_PARSE_OK;
    // Mixed and children both open with "(": the token after it decides, so
    // nothing has to be given back and read again.
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (next() != '(') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    skipSpace();
    if (keyword(u"#PCDATA", 7))
        return readMixedRest();
    // The "(" and the white space after it are already consumed, as readGroupRest expects. The
    // outermost group counts as depth 1.
    const kyParseResult group = readGroupRest(1);
    if (group != KY_PARSE_OK)
        return group;
    return readQuantifier();
}

// Takes at most one of "?", "*" and "+" and cannot fail. It does not skip white space, so the sign
// must touch what it belongs to: "(a)*" is accepted, while in "(a) *" the "*" stays unread and
// fails where XML_read_45 expects ">".
kyParseResult kyXmlSax::readQuantifier()
{
    if (hasData()) {
        const unsigned short c = next();
        if (c != '?' && c != '*' && c != '+')
            back(1);
    }
    return KY_PARSE_OK;
}

// Reads a name or a nested group, each with its optional quantifier. It recurses with
// readGroupRest, and depth is that of the enclosing group: for "((a))" the outer group runs at 1
// and calls this with 1, which reads the inner group at 2. NO_MATCH gives back the one character
// looked at.
kyParseResult kyXmlSax::readContentParticle(unsigned int depth)
{
    const unsigned short c = nextChecked();
    if (c == '(') {
        skipSpace();
        const kyParseResult group = readGroupRest(depth + 1);
        if (group != KY_PARSE_OK)
            return group;
    } else if (isNameStart(c)) {
        readNameRest();
    } else {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    return readQuantifier();
}

// Precondition: "(" and the white space after it are consumed. Reads up to and including the
// matching ")", but leaves a quantifier to the caller. An empty group and a separator with nothing
// after it are both errors, since a particle is required in every round.
kyParseResult kyXmlSax::readGroupRest(unsigned int depth)
{
    if (depth > m_maxElementDepth)
        return deepDeclaration();
    // A choice ("|") or a sequence (","), decided by the first separator; a
    // parenthesised single particle is both.
    unsigned short separator = 0;
    for (;;) {
        const kyParseResult particle = readContentParticle(depth);
        if (particle == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (particle == KY_PARSE_NO_MATCH)
            KY_XML_FAIL();
        skipSpace();
        const unsigned short c = nextChecked();
        if (c == ')')
            return KY_PARSE_OK;
        // The first separator fixes the kind of the group. In "(a,b|c)" the "," after a is stored,
        // so the "|" after b differs from it and fails. Any other character fails at once, because
        // separator is then still 0.
        if (separator == 0 && (c == '|' || c == ','))
            separator = c;
        if (c != separator)
            KY_XML_FAIL();
        skipSpace();
    }
}

// Stand-alone form of the children model, for a caller that has not consumed the "(". Unlike
// XML_read_46 it must be able to step back over the bracket and any amount of white space, hence
// the start position and the Hold taken before the first read.
kyParseResult kyXmlSax::XML_read_47()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (next() != '(') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    skipSpace();
    // No particle after "(" ("#PCDATA", for example): not a children model.
    if (hasData()) {
        // Peeks at one character only. Once it can start a particle the method is committed, and a
        // later mismatch inside the group is an error.
        const unsigned short c = next();
        back(1);
        if (c != '(' && !isNameStart(c)) {
            back(getTokenPos() - start);
            return KY_PARSE_NO_MATCH;
        }
    }
    const kyParseResult group = readGroupRest(1);
    if (group != KY_PARSE_OK)
        return group;
    return readQuantifier();
}

kyParseResult kyXmlSax::XML_read_48()
{
    return readContentParticle(1);
}

kyParseResult kyXmlSax::XML_read_49()
{
    return readParticleList('|');
}

kyParseResult kyXmlSax::XML_read_50()
{
    return readParticleList(',');
}

// Reads a bracketed list that allows just the given separator. A different separator rewinds to
// "(" and answers NO_MATCH, so that the caller can try the other kind: "(a,b)" is no match for "|"
// and OK for ",". A list with a single particle, "(a)", is accepted for both. No quantifier is
// read after ")".
kyParseResult kyXmlSax::readParticleList(unsigned short separator)
{
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (next() != '(') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    skipSpace();
    bool first = true;
    for (;;) {
        // The list itself is depth 1, so groups nested in it start at 2, the same count as through
        // readGroupRest.
        const kyParseResult particle = readContentParticle(1);
        if (particle == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        // Nothing usable after "(" means that this is no particle list, and everything is given
        // back. After a separator the same result is an error.
        if (particle == KY_PARSE_NO_MATCH) {
            if (!first)
                KY_XML_FAIL(); // a particle missing after the separator
            back(getTokenPos() - start);
            return KY_PARSE_NO_MATCH;
        }
        first = false;
        skipSpace();
        const unsigned short c = nextChecked();
        if (c == ')')
            return KY_PARSE_OK;
        if (c != separator) {
            back(getTokenPos() - start);
            return KY_PARSE_NO_MATCH;
        }
        skipSpace();
    }
}

// Stand-alone form of the mixed model. It rewinds to "(" if "#PCDATA" does not follow; from there
// on it shares readMixedRest with XML_read_46.
kyParseResult kyXmlSax::XML_read_51()
{
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (next() != '(') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    skipSpace();
    if (!keyword(u"#PCDATA", 7)) {
        back(getTokenPos() - start);
        return KY_PARSE_NO_MATCH;
    }
    return readMixedRest();
}

// Precondition: "(" and "#PCDATA" are consumed. Without names the "*" is optional, so "(#PCDATA)"
// and "(#PCDATA)*" both pass; with names it is required, so "(#PCDATA|a)*" passes and
// "(#PCDATA|a)" fails. The names are not compared with each other, so a repeated one is accepted.
kyParseResult kyXmlSax::readMixedRest()
{
    skipSpace();
    if (nextChecked() == ')') {
        if (hasData() && next() != '*')
            back(1);
        return KY_PARSE_OK;
    }
    back(1);
    // Names after "|"; the list must then end with ")*".
    for (;;) {
        skipSpace();
        if (nextChecked() != '|') {
            back(1);
            break;
        }
        skipSpace();
        if (XML_read_05() != KY_PARSE_OK)
            KY_XML_FAIL();
    }
    // Matched as one token: white space may stand before ")" but not between ")" and "*".
    if (!keyword(u")*", 2))
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// --- Attribute-list declarations -----------------------------------------------------

kyParseResult kyXmlSax::XML_read_52()
{
    if (!keyword(u"<!ATTLIST", 9))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    for (;;) {
        const kyParseResult definition = XML_read_53();
        if (definition == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (definition == KY_PARSE_NO_MATCH)
            break;
    }
    skipSpace();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// Reads one attribute: name, type and default, with white space required between them. NO_MATCH is
// possible only up to the name; after it every gap is an error.
kyParseResult kyXmlSax::XML_read_53()
{
    // White space before a missing name stays consumed: the declaration's
    // closing white space takes it.
    if (!skipSpace())
        return KY_PARSE_NO_MATCH;
    if (XML_read_05() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    const kyParseResult type = XML_read_54();
    if (type == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (type == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    if (!skipSpace())
        KY_XML_FAIL();
    const kyParseResult defaultDecl = XML_read_60();
    if (defaultDecl == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (defaultDecl == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// Never answers NO_MATCH: XML_read_59 comes last and turns anything that does not open with "("
// into an error. It therefore has to stay the last alternative.
kyParseResult kyXmlSax::XML_read_54()
{
    if (keyword(u"CDATA", 5))
        return KY_PARSE_OK;
    kyParseResult result = XML_read_56();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_58();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_59();
    return result;
}

kyParseResult kyXmlSax::XML_read_55()
{
    return keyword(u"CDATA", 5) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_56()
{
    // Longer words stand before their own prefixes. If "ID" were tried first, it would match the
    // start of "IDREFS" and leave "REFS" where white space is required. Each length must equal the
    // number of characters in its text.
    static const struct
    {
        const char16_t* text;
        unsigned int length;
    } types[] = {{u"IDREFS", 6}, {u"IDREF", 5},    {u"ID", 2},     {u"NMTOKENS", 8},
                 {u"NMTOKEN", 7}, {u"ENTITIES", 8}, {u"ENTITY", 6}};
    for (const auto& type : types) {
        if (keyword(type.text, type.length))
            return KY_PARSE_OK;
    }
    return KY_PARSE_NO_MATCH;
}

// As in XML_read_54, the enumeration is the last resort, so the result is OK or ERROR.
kyParseResult kyXmlSax::XML_read_57()
{
    const kyParseResult notation = XML_read_58();
    if (notation != KY_PARSE_NO_MATCH)
        return notation;
    return XML_read_59();
}

// Reads a bracketed list of names separated by "|". At least one name is needed, and one must
// follow each "|". White space is required before "(" and optional around the names.
kyParseResult kyXmlSax::XML_read_58()
{
    if (!keyword(u"NOTATION", 8))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    if (nextChecked() != '(')
        KY_XML_FAIL();
    for (;;) {
        skipSpace();
        if (XML_read_05() != KY_PARSE_OK)
            KY_XML_FAIL();
        skipSpace();
        const unsigned short c = nextChecked();
        if (c == ')')
            return KY_PARSE_OK;
        if (c != '|')
            KY_XML_FAIL();
    }
}

// The same list shape as in XML_read_58, but its items are read by XML_read_07 and no keyword
// stands in front. A missing "(" is an error here and not NO_MATCH, so nothing can be tried after
// this method.
kyParseResult kyXmlSax::XML_read_59()
{
    if (nextChecked() != '(')
        KY_XML_FAIL(); // also every unknown attribute type
    for (;;) {
        skipSpace();
        if (XML_read_07() != KY_PARSE_OK)
            KY_XML_FAIL();
        skipSpace();
        const unsigned short c = nextChecked();
        if (c == ')')
            return KY_PARSE_OK;
        if (c != '|')
            KY_XML_FAIL();
    }
}

// After "#FIXED" a value is mandatory, so its absence becomes an error here. Without a keyword the
// NO_MATCH is handed on, and XML_read_53 turns it into an error.
kyParseResult kyXmlSax::XML_read_60()
{
    if (keyword(u"#REQUIRED", 9) || keyword(u"#IMPLIED", 8))
        return KY_PARSE_OK;
    if (keyword(u"#FIXED", 6)) {
        if (!skipSpace())
            KY_XML_FAIL();
        const kyParseResult value = readDefaultAttValue();
        if (value == KY_PARSE_NO_MATCH)
            KY_XML_FAIL();
        return value;
    }
    return readDefaultAttValue();
}

kyParseResult kyXmlSax::readDefaultAttValue()
{
    // A default value is an attribute value: its references are reported as such.
    kyXmlFlagScope inAttribute(m_inAttributeValue);
    return XML_read_10();
}

// --- Entity and notation declarations ------------------------------------------------

kyParseResult kyXmlSax::XML_read_69()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (next() != '%') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    if (nextChecked() != ';')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_70()
{
    // "<!ENTITY" and white space open both forms; the token after them decides.
    if (!keyword(u"<!ENTITY", 8))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    if (hasData()) {
        // A "%" here must be followed by white space and a name, which readNameAfterPercent
        // checks. Any other character goes back, since it may be the first of the name.
        if (next() == '%')
            return readNameAfterPercent();
        back(1);
    }
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    return readEntityDeclRest();
}

kyParseResult kyXmlSax::readEntityDeclRest()
{
    // No definition is read: a value or an external identifier fails here, where ">" is expected.
    if (!skipSpace())
        KY_XML_FAIL();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// Entered with "%" consumed. White space is required before the name and optional before ">".
kyParseResult kyXmlSax::readNameAfterPercent()
{
    if (!skipSpace())
        KY_XML_FAIL();
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    skipSpace();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// Reads only the form without "%". To tell the two forms apart it has to go past the keyword and
// the white space, so it keeps the start position to give both back.
kyParseResult kyXmlSax::XML_read_71()
{
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (!keyword(u"<!ENTITY", 8))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    if (XML_read_05() != KY_PARSE_OK) {
        back(getTokenPos() - start); // a parameter entity: [72] is tried next
        return KY_PARSE_NO_MATCH;
    }
    return readEntityDeclRest();
}

// Counterpart of XML_read_71: anything but "%" after the white space, including the end of the
// data, rewinds to the start of the declaration.
kyParseResult kyXmlSax::XML_read_72()
{
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (!keyword(u"<!ENTITY", 8))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    if (!hasData() || next() != '%') {
        back(getTokenPos() - start);
        return KY_PARSE_NO_MATCH;
    }
    return readNameAfterPercent();
}

// "SYSTEM" takes one literal and "PUBLIC" takes two, the second being mandatory. After either
// keyword a missing part is an error; NO_MATCH means that neither keyword is there and nothing was
// consumed.
kyParseResult kyXmlSax::XML_read_75()
{
    if (keyword(u"SYSTEM", 6)) {
        if (!skipSpace())
            KY_XML_FAIL();
        if (XML_read_11() != KY_PARSE_OK)
            KY_XML_FAIL();
        return KY_PARSE_OK;
    }
    if (!keyword(u"PUBLIC", 6))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    const kyParseResult publicId = XML_read_12();
    if (publicId == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (publicId == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    if (!skipSpace())
        KY_XML_FAIL();
    if (XML_read_11() != KY_PARSE_OK)
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_82()
{
    if (!keyword(u"<!NOTATION", 10))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    if (!skipSpace())
        KY_XML_FAIL();
    kyParseResult id = XML_read_75();
    if (id == KY_PARSE_NO_MATCH)
        id = XML_read_83();
    if (id == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (id == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    skipSpace();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// Reads "PUBLIC" and one literal and stops there, whereas XML_read_75 insists on a second literal
// after the same keyword.
kyParseResult kyXmlSax::XML_read_83()
{
    if (!keyword(u"PUBLIC", 6))
        return KY_PARSE_NO_MATCH;
    if (!skipSpace())
        KY_XML_FAIL();
    const kyParseResult publicId = XML_read_12();
    if (publicId == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (publicId == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// --- Literals ------------------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_11()
{
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    // Any character but the opening quote is skipped, including the other kind of quote: "it's" in
    // double quotes is one literal. The loop has no end-of-data test of its own and leaves that to
    // nextChecked.
    while (nextChecked() != quote) {
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_12()
{
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    for (;;) {
        const unsigned short c = nextChecked();
        // Tested before the character class, because XML also counts the apostrophe among the
        // public identifier characters; in a literal opened with an apostrophe the next one has to
        // close it.
        if (c == quote)
            return KY_PARSE_OK;
        if (!hasBits(c, PUBID))
            KY_XML_FAIL();
    }
}

kyParseResult kyXmlSax::XML_read_13()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (hasBits(next(), PUBID))
        return KY_PARSE_OK;
    back(1);
    return KY_PARSE_NO_MATCH;
}

// Reads a quoted entity value. The quote opening it is the only one that ends it; the references
// in it are checked for their form by the methods called for "&".
kyParseResult kyXmlSax::XML_read_09()
{
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    for (;;) {
        const unsigned short c = nextChecked();
        if (c == quote)
            return KY_PARSE_OK;
        if (c == '%')
            KY_XML_FAIL(); // no parameter-entity reference in a literal
        if (c != '&')
            continue;
        // The reference methods expect to read the "&" themselves, so it is given back before they
        // are tried. An "&" that starts neither kind of reference is an error.
        back(1);
        kyParseResult reference = XML_read_68();
        if (reference == KY_PARSE_NO_MATCH)
            reference = XML_read_66();
        if (reference == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (reference == KY_PARSE_NO_MATCH)
            KY_XML_FAIL();
    }
}

// --- External subset and conditional sections ----------------------------------------

kyParseResult kyXmlSax::XML_read_30()
{
    if (XML_read_77() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    return XML_read_31();
}

kyParseResult kyXmlSax::XML_read_31()
{
    return readExtSubsetDecl(1);
}

// Answers OK or ERROR, never NO_MATCH, since an empty subset is valid. OK means only that nothing
// more could be read, not that the input has ended: the caller must check what follows, as
// readConditionalSect does with "]]>". It recurses with readConditionalSect, which passes depth +
// 1 for the contents of a section.
kyParseResult kyXmlSax::readExtSubsetDecl(unsigned int depth)
{
    for (;;) {
        kyParseResult item = XML_read_29();
        if (item == KY_PARSE_NO_MATCH)
            item = readConditionalSect(depth);
        if (item == KY_PARSE_NO_MATCH)
            item = XML_read_69();
        if (item == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (item == KY_PARSE_OK || skipSpace())
            continue;
        return KY_PARSE_OK;
    }
}

kyParseResult kyXmlSax::XML_read_77()
{
    if (!keyword(u"<?xml", 5))
        return KY_PARSE_NO_MATCH;
    // Without a version the white space VersionInfo looked at belongs to the
    // encoding declaration, which is required here.
    const unsigned int beforeVersion = getTokenPos();
    Hold hold(*this, beforeVersion);
    const kyParseResult version = XML_read_24();
    if (version == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    // Back to just after the keyword, so that XML_read_80 finds the white space in front of the
    // encoding again.
    if (version == KY_PARSE_NO_MATCH)
        back(getTokenPos() - beforeVersion);
    const kyParseResult encoding = XML_read_80();
    if (encoding == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (encoding == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    skipSpace();
    if (!keyword(u"?>", 2))
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_61()
{
    return readConditionalSect(1);
}

// Reads one section whose keyword may have white space around it. The contents run at depth + 1
// and must be followed directly by "]]>". If neither keyword follows "<![", everything is given
// back and the answer is NO_MATCH.
kyParseResult kyXmlSax::readConditionalSect(unsigned int depth)
{
    if (depth > m_maxElementDepth)
        return deepDeclaration();
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (!keyword(u"<![", 3))
        return KY_PARSE_NO_MATCH;
    skipSpace();
    if (keyword(u"INCLUDE", 7)) {
        skipSpace();
        if (nextChecked() != '[')
            KY_XML_FAIL();
        if (readExtSubsetDecl(depth + 1) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (!keyword(u"]]>", 3))
            KY_XML_FAIL();
        return KY_PARSE_OK;
    }
    if (keyword(u"IGNORE", 6)) {
        skipSpace();
        if (nextChecked() != '[')
            KY_XML_FAIL();
        if (readIgnoreSectContents(depth + 1) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (!keyword(u"]]>", 3))
            KY_XML_FAIL();
        return KY_PARSE_OK;
    }
    back(getTokenPos() - start);
    return KY_PARSE_NO_MATCH;
}

// Looks ahead for the keyword, then rewinds in either case: readConditionalSect reads the section
// from its "<![" on. XML_read_63 does the same for the other keyword.
kyParseResult kyXmlSax::XML_read_62()
{
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (!keyword(u"<![", 3))
        return KY_PARSE_NO_MATCH;
    skipSpace();
    if (!keyword(u"INCLUDE", 7)) {
        back(getTokenPos() - start);
        return KY_PARSE_NO_MATCH;
    }
    back(getTokenPos() - start);
    return readConditionalSect(1);
}

kyParseResult kyXmlSax::XML_read_63()
{
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (!keyword(u"<![", 3))
        return KY_PARSE_NO_MATCH;
    skipSpace();
    if (!keyword(u"IGNORE", 6)) {
        back(getTokenPos() - start);
        return KY_PARSE_NO_MATCH;
    }
    back(getTokenPos() - start);
    return readConditionalSect(1);
}

kyParseResult kyXmlSax::XML_read_64()
{
    return readIgnoreSectContents(1);
}

// Skips ignored text while keeping count of nested sections, so that an inner "]]>" does not end
// the outer one. In "a<![b]]>c]]>" the text a is skipped, the nested call takes b, the first "]]>"
// closes it, c is skipped and the last "]]>" is left for the caller.
kyParseResult kyXmlSax::readIgnoreSectContents(unsigned int depth)
{
    if (depth > m_maxElementDepth)
        return deepDeclaration();
    if (XML_read_65() != KY_PARSE_OK)
        return KY_PARSE_OK; // a character that is no Char: the caller's "]]>" fails there
    while (keyword(u"<![", 3)) {
        if (readIgnoreSectContents(depth + 1) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (!keyword(u"]]>", 3))
            KY_XML_FAIL();
        if (XML_read_65() != KY_PARSE_OK)
            break;
    }
    return KY_PARSE_OK;
}

// Skips text up to "<![", "]]>" or the end of the data, all of which answer OK, even if no text
// was there. NO_MATCH means a character that XML does not allow; it stays unread, but the text
// before it remains consumed.
kyParseResult kyXmlSax::XML_read_65()
{
    for (;;) {
        if (!hasData())
            return KY_PARSE_OK;
        const unsigned short c = next();
        if (c == '<' || c == ']') {
            // "<![" and "]]>" end the text and stay unread.
            const unsigned short second = c == '<' ? '!' : ']';
            const unsigned short third = c == '<' ? '[' : '>';
            // Counts the characters read beyond c, so that exactly those go back after a partial
            // match. In "]]]>" the first "]" sees "]" and "]", gives two back and counts as text;
            // the second "]" then finds "]]>" and gives back all three.
            unsigned int extra = 0;
            if (hasData()) {
                ++extra;
                if (next() == second && hasData()) {
                    ++extra;
                    if (next() == third) {
                        back(3);
                        return KY_PARSE_OK;
                    }
                }
            }
            back(extra);
            continue;
        }
        if (isCharUnit(c))
            continue;
        // A surrogate is accepted only as a pair; a high one without its low half falls through to
        // NO_MATCH.
        if (isHighSurrogate(c) && lowSurrogateFollows())
            continue;
        back(1);
        return KY_PARSE_NO_MATCH;
    }
}
