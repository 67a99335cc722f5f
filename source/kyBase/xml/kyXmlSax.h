#ifndef KYXMLSAX_H
#define KYXMLSAX_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyDynamicArray.h"
#include "kyRefData.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"
#include "kySerializeData.h"
#include "kySerializeLex.h"
#include "kyString.h"
#include "kyType.h"

#include <string>

class kyDynamicType;
class kyObject;
class kyReference;
class kyXmlCustomDataInterface;
class kyXmlDynamicTypeInterface;
class kyXmlObjectInterface;

/// Bits of the notify mask: each member enables a group of callbacks of
/// kyXmlSax. onDynamicType, onObject and onCustomData have no member: they are
/// always made.
enum kyXmlItemType : unsigned int {
    KY_XML_ELEMENT = 0x001,                ///< onElementStart, onElementEnd
    KY_XML_ELEMENT_CONTENTS = 0x002,       ///< onElementContents
    KY_XML_ATTRIBUTE = 0x004,              ///< onAttribute
    KY_XML_ELEMENT_ATTRIBUTE_END = 0x008,  ///< onElementAttributeEnd
    KY_XML_DECLARATION = 0x010,            ///< onVersion, onEncoding, onStandalone
    KY_XML_CHAR_DATA = 0x020,              ///< onCharData
    KY_XML_CDATA = 0x040,                  ///< onCDATA
    KY_XML_COMMENT = 0x080,                ///< onComment
    KY_XML_PI = 0x100,                     ///< onProcessingInstruction
    KY_XML_ENTITY_REFERENCE = 0x200,       ///< onEntityReference
    KY_XML_ELEMENT_CONTENTS_START = 0x400, ///< onElementContentsStart
    KY_XML_ELEMENT_CONTENTS_END = 0x800,   ///< onElementContentsEnd
};

constexpr kyXmlItemType operator|(kyXmlItemType a, kyXmlItemType b)
{
    return static_cast<kyXmlItemType>(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}

/// The event-driven XML 1.0 reader (and, with the writer operations, the XML
/// writer) of the system. It reads one document per `read` from an adapter,
/// one character at a time through the token reader it derives from, and
/// reports what it recognises through the virtual callbacks below, which
/// subclasses override. No tree is built: texts are cut out of the token
/// history when a callback is going to receive them.
///
/// The productions are public members named after the XML 1.0 (second
/// edition) production numbers (`XML_read_39` is [39] element); each returns
/// KY_PARSE_OK (consumed), KY_PARSE_NO_MATCH (nothing consumed) or
/// KY_PARSE_ERROR (an error text is recorded, the position is not restored).
/// A structural error records the location text "File: %s  Line: %d  Ver: %s"
/// of the failing check; the texts of their own are "Expected end tag '%s' but
/// got '%s'", "Too large 'CharData' is notified", "Too large 'CData' is
/// notified", "Too large 'Comment' is notified", "Too large 'AttValue' is
/// notified", "Too large 'Name' is notified", "Too large 'PI' is notified" and
/// "Element nesting deeper than %d levels" / "Declaration nesting deeper than
/// %d levels"; the end of the input where a character is needed gives
/// "Adapter out of Data".
///
/// What the reader does and does not do:
/// - attribute values are handed over raw (references unexpanded, white space
///   and character references as written); entity references, in content and
///   in attribute values, go to onEntityReference; nothing is ever expanded;
/// - a character reference in content is character data: it joins the
///   adjacent character data in one onCharData (a reference to a non-character
///   is a structural error);
/// - line ends are kept as written (a carriage return reaches the callbacks);
/// - characters from U+10000 up (four-byte UTF-8, UTF-16 surrogate pairs)
///   travel as surrogate pairs, each unit encoded on its own in the texts;
/// - a document type declaration is read and dropped; nothing is fetched;
/// - element nesting is bounded (setMaxElementDepth, 1,000 by default).
///
/// The productions look ahead a few characters and give them back through the
/// token history: while `read` runs, a maximum history below 64 is taken as 64.
/// Texts being captured are held in the history whatever its maximum.
///
/// Each `read` starts with the decoding the object had before its first read
/// (UTF-8 with byte-order-mark detection, unless setEncoding chose another), so
/// an encoding declaration of one document does not carry over to the next.
///
/// One thread at a time; the callbacks run on the reading thread, inside read.
class KYBASE_EXPORT kyXmlSax : public kyBasicParser, public kySerializeData, public kyTypeInterface
{
    KY_DECLARE_TYPE()

public:
    /// A raw attribute value, reference counted so that copies of a set share it.
    typedef kyRefData<kyString, kyReference> AttributeValue;
    /// The attributes of one element: raw value by name, in document order for
    /// repeated names (lookups find the first).
    typedef kyRefDict<kyString, AttributeValue> AttributeSet;

    /// The notify mask of a new reader: everything but the element contents,
    /// attribute-end and contents start and end callbacks.
    static constexpr unsigned int DEFAULT_NOTIFY_MASK = 0x3F5;
    /// The default bound of element nesting.
    static constexpr unsigned int DEFAULT_MAX_ELEMENT_DEPTH = 1000;

    kyXmlSax();
    ~kyXmlSax() override;
    kyXmlSax(const kyXmlSax&) = delete;
    kyXmlSax& operator=(const kyXmlSax&) = delete;

    // --- Serialisable data ---------------------------------------------------

    /// Reads one document: the outcome is the error text (hasError, getError)
    /// and the callbacks made. A null adapter does nothing. The adapter is
    /// referenced during the read and released without deletion: the caller
    /// owns it. Malformed input never throws to the caller.
    void read(kySerializeAdapter* adapter) override;
    /// Writes one document: clears the error text, writes the declaration
    /// (see the writer below), calls onWrite and returns. A refusal of a write
    /// operation ends onWrite; the outcome is then the error text (hasError,
    /// getError) and the adapter holds what was written up to the refusal.
    /// A null adapter does nothing. The adapter is referenced during the write
    /// and released without deletion: the caller owns it.
    void write(kySerializeAdapter* adapter) override;
    /// Nothing to give back.
    void pushBack(kySerializeAdapter* adapter) override;
    /// Always 0.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    // --- Callbacks (true goes on reading, false stops the read) --------------

    virtual bool onVersion(const kyString& version);
    virtual bool onEncoding(const kyString& encoding);
    virtual bool onStandalone(bool standalone);
    /// After the name of a start tag, before its attributes (the attribute set
    /// of the level is still empty).
    virtual bool onElementStart(const kyString& name, unsigned int level);
    /// After the last attribute of a start tag.
    virtual bool onElementAttributeEnd(const kyString& name, unsigned int level);
    /// The raw text between ">" and "</" of an element written with an end
    /// tag; made only when the token history still holds it whole (it is shorter
    /// than the maximum history, less the few characters read ahead) and it fits a kyString.
    virtual bool onElementContents(const kyString& name, const kyString& contents, unsigned int level);
    virtual bool onElementContentsStart(const kyString& name, unsigned int level);
    virtual bool onElementContentsEnd(const kyString& name, unsigned int level);
    /// After the name of the end tag matched, or after "/>"; the level is
    /// decreased after the call.
    virtual bool onElementEnd(const kyString& name, unsigned int level);
    /// After the attribute is stored in the set of its level.
    virtual bool onAttribute(const kyString& name, const kyString& value, unsigned int level);
    virtual bool onCharData(const kyString& text, unsigned int level);
    /// For each entity reference (the name without "&" and ";"), in content and
    /// inside attribute values (inAttribute true, before onAttribute).
    virtual bool onEntityReference(const kyString& name, unsigned int level, bool inAttribute);
    virtual bool onProcessingInstruction(const kyString& target, const kyString& data, unsigned int level);
    virtual bool onCDATA(const kyString& text, unsigned int level);
    virtual bool onComment(const kyString& text, unsigned int level);
    virtual bool onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int level);
    virtual bool onObject(kyObject* object, const kyString& name, unsigned int level);
    virtual bool onCustomData(kyReference* data, const kyString& name, unsigned int level);
    /// For an attribute value or a run of character data that begins with
    /// "function:": the text after it; the result replaces the value. The
    /// default gives back "function:" followed by text.
    virtual kyString onFunction(const kyString& text, unsigned int level);
    /// Called by write after the declaration; subclasses write the document
    /// here with the write operations. Does nothing here.
    virtual void onWrite();

    // --- Notify mask ---------------------------------------------------------

    void enableNotifyItemType(kyXmlItemType type) { m_notifyMask |= type; }
    void disableNotifyItemType(kyXmlItemType type) { m_notifyMask &= ~static_cast<unsigned int>(type); }
    void enableNotifyItemType(unsigned int types) { m_notifyMask |= types; }
    void disableNotifyItemType(unsigned int types) { m_notifyMask &= ~types; }
    /// True when every bit of type is enabled.
    bool isNotifyingItemType(unsigned int type) const { return (m_notifyMask & type) == type; }
    unsigned int getNotifyMask() const { return m_notifyMask; }

    // --- Element and attribute state -----------------------------------------

    /// The stacks are indexed directly: a level beyond the entries made so far
    /// extends them with empty entries, so it answers an empty string, false or
    /// an empty set, and never fails. A level that was left keeps the name and
    /// attributes of the last element read at it.
    unsigned int getCurrentElementLevel() const { return m_elementLevel; }
    kyString getCurrentElementName() { return m_elementNames[m_elementLevel]; }
    kyString getElementName(unsigned int level) { return m_elementNames[level]; }
    /// The raw value (after the "function:" replacement) or an empty string.
    kyString getCurrentAttribute(const kyString& name) { return getAttribute(m_elementLevel, name); }
    kyString getAttribute(unsigned int level, const kyString& name);
    bool hasCurrentAttribute(const kyString& name) { return hasAttribute(m_elementLevel, name); }
    bool hasAttribute(unsigned int level, const kyString& name);
    /// A copy of the set, sharing the value strings.
    AttributeSet getCurrentAttributeSet() { return getAttributeSet(m_elementLevel); }
    AttributeSet getAttributeSet(unsigned int level)
    {
        enterAttributes(level);
        return m_attributeSets[level];
    }

    const kyString& getVersion() const { return m_version; }
    const kyString& getEncoding() const { return m_encoding; }
    void setVersion(const kyString& version) { m_version = version; }
    /// Stores the encoding name and switches the decoding, also for the reads
    /// to come: UTF-8 for "UTF-8", 16-bit little-endian for "UTF-16", bytes for
    /// any other name (upper-cased names compared); the attached adapter's
    /// wide-text flag is set for "UTF-16" and cleared otherwise.
    void setEncoding(const kyString& encoding);
    bool isStandalone() const { return m_standalone; }
    void setStandalone(bool standalone) { m_standalone = standalone; }
    bool isPlainOutput() const { return m_plainOutput; }
    void setPlainOutput(bool plain) { m_plainOutput = plain; }
    /// False when the element started last said encoding="hex", else true when
    /// it said "b64", else the use-base64 option.
    bool useBase64() const { return m_hexForced ? false : m_base64Forced ? true : m_useBase64; }
    void useBase64(bool on) { m_useBase64 = on; }
    bool useDynOnly() const { return m_dynOnly; }
    /// Every element is read as a dynamic-type element, whatever its name.
    void useDynOnly(bool on) { m_dynOnly = on; }

    // --- Writer ----------------------------------------------------------------
    //
    // The write operations write through the attached adapter (getAdapter:
    // attached by write, or by the caller with setAdapter for a fragment), as
    // 8-bit text (the UTF-8 bytes of the strings) or, when the adapter's flag
    // KY_ADAPTER_FLAG_WIDE_TEXT is set, as UTF-16 little-endian. Indented output
    // puts a line feed and one TAB per level in front of start tags, comments,
    // processing instructions, CDATA sections and end tags that follow an end
    // tag; plain output puts nothing there. Without an adapter nothing is written.
    //
    // Every piece is checked before it is written, so that the text is well
    // formed for any XML parser: names are XML Names (the reader's character
    // classes), texts hold XML characters only (valid UTF-8; a surrogate only
    // as half of a pair). A refusal records its text as the error text and
    // throws KY_BASIC_PARSE_WRITE_ERROR; what was written before it stays in the
    // adapter (an operation that closes a pending start tag has written ">").
    // The texts: "Element name is malformed", "Attribute name is malformed",
    // "Attribute name is repeated" (twice in one start tag), "Can not write
    // attribute here" (no start tag open), "Attribute value is malformed",
    // "Attribute value is too long" (escaped beyond 65,535 bytes), "CharData is
    // malformed", "Entity Reference is malformed", "Comment is malformed", "PI is
    // malformed", "CDATA is malformed", "Unmatched element tags" (no element
    // open), "Version is malformed", "Encoding is malformed" (the declaration).
    //
    // Surrogate pairs that a string holds encoded unit by unit (as the reader
    // hands characters beyond U+FFFF over) are written as their four-byte UTF-8
    // sequence, and as one pair in UTF-16; other characters beyond U+FFFF too.

    /// Writes <?xml version="..." encoding="..."?> (no standalone part, no
    /// byte-order mark, no line end). Like write's declaration it names the
    /// encoding really written: the chosen name when that is UTF-8 (UTF-16 for
    /// wide output), "UTF-8" ("UTF-16") otherwise.
    void writeXmlHeader();
    /// Closes a pending start tag with ">". Bindings call it before they write
    /// contents straight to the adapter.
    void beginElementContents();
    /// A start tag at the current level's line start; opens a level.
    void writeElementStart(const kyString& name);
    /// One attribute into the open start tag. A value that is not an
    /// attribute value as it stands is escaped: "&" (unless it begins &amp;,
    /// &quot;, &apos;, &lt; or &gt;), double quote, apostrophe, "<" and ">"
    /// become references. The written value enters the level's attribute set.
    void writeAttribute(const kyString& name, const kyString& value);
    /// Closes the innermost element: "/>" while its start tag is open.
    void writeElementEnd();
    /// Character data. A text that is not character data as it stands is
    /// split at its first "&", else first double quote, apostrophe, "<", ">",
    /// that character written as a reference, the parts in turn the same way.
    /// An empty text only closes a pending start tag.
    void writeCharData(const kyString& text);
    /// writeElementStart, writeCharData, writeElementEnd.
    void writeCharDataElement(const kyString& name, const kyString& text);
    /// "&" name ";"; an empty name only closes a pending start tag.
    void writeEntityReference(const kyString& name);
    void writeComment(const kyString& text);
    /// "<?" target " " data "?>" (the blank also for empty data).
    void writePI(const kyString& target, const kyString& data);
    void writeCDATA(const kyString& text);
    /// Writes text as it is, without any check: the caller answers for it.
    void writeGenericString(const kyString& text);

    // --- Bound values --------------------------------------------------------

    /// An element named elementName ("kyDyn", or any name in dynamic-only
    /// mode) holding value: attributes "name" (unless empty), "time" (for a
    /// time-tagged value, which is then written as the value it tags), "type",
    /// then the contents through the binding of the type name.
    void writeDynamicType(const kyDynamicType& value, const kyString& name, const kyString& elementName);
    /// An element holding object through the binding of its run-time type
    /// name (the built-in object binding: its object stream as hexadecimal or
    /// Base64 text). A null object writes nothing.
    void writeObject(const kyObject* object, const kyString& name, const kyString& elementName);
    /// data through the custom-data binding registered under name, inside an
    /// element of that name when withElement is set (an empty one when no
    /// binding is registered).
    void writeCustomData(const kyString& name, const kyReference* data, bool withElement);

    /// Registries of the bindings, process-wide, guarded by one recursive lock
    /// (the custom-data lookups take none: custom-data bindings are registered
    /// while no document is read or written). A registry holds one reference
    /// on each binding. Registration returns false, and changes nothing, for
    /// a null binding, an empty name, or a taken name without replace; a
    /// binding refused so that nobody references it is deleted.
    static bool registerDynamicTypeInterface(const kyString& name, kyXmlDynamicTypeInterface* binding, bool replace);
    static bool registerObjectInterface(const kyString& name, kyXmlObjectInterface* binding, bool replace);
    static bool registerCustomDataInterface(const kyString& name, kyXmlCustomDataInterface* binding, bool replace);
    /// Removes every name of the binding.
    static void unregisterDynamicTypeInterface(kyXmlDynamicTypeInterface* binding);
    /// These two remove the first name of the binding found.
    static void unregisterObjectInterface(kyXmlObjectInterface* binding);
    static void unregisterCustomDataInterface(kyXmlCustomDataInterface* binding);
    /// The binding of name, else the built-in binding (null once the clean-up
    /// of level 0 has released it). No reference is taken.
    static kyXmlDynamicTypeInterface* getDynamicTypeInterface(const kyString& name);
    static kyXmlObjectInterface* getObjectInterface(const kyString& name);
    /// The binding of name, or null.
    static kyXmlCustomDataInterface* getCustomDataInterface(const kyString& name);

    // --- Reading for bindings ------------------------------------------------

    /// True while a binding reads an element written as an empty-element tag
    /// ("/>"): it has no contents of its own.
    bool isEmptyElement() const { return m_emptyElement; }
    /// Reads the text of the contents up to the next markup that is not a
    /// CDATA section (or the end of the input): character data, references to
    /// the five predefined entities and character references (replaced by
    /// their characters) and CDATA sections (their text). found tells whether
    /// any of them was there. Characters beyond U+FFFF come out as four-byte
    /// UTF-8. Errors: "Unknown entity reference '%s'", a character reference
    /// to something that is no XML character, "Too large 'CharData' is notified".
    kyParseResult readTextContents(kyString& text, bool& found);
    /// An attribute value of the current element with its references to the
    /// five predefined entities and its character references replaced.
    kyString getCurrentAttributeDecoded(const kyString& name);
    /// The same for any text.
    static kyString decodeReferences(const kyString& text);

    /// Elements nested deeper than this end the read with "Element nesting
    /// deeper than %d levels"; the same bound applies to nested groups of a
    /// document type declaration. 0 allows no element at all.
    unsigned int getMaxElementDepth() const { return m_maxElementDepth; }
    void setMaxElementDepth(unsigned int depth) { m_maxElementDepth = depth; }

    // --- Document productions ------------------------------------------------

    kyParseResult XML_read_01(); ///< [1] document
    kyParseResult XML_read_02(); ///< [2] Char (a surrogate pair counts as one)
    kyParseResult XML_read_03(); ///< [3] S
    kyParseResult XML_read_04(); ///< [4] NameChar
    kyParseResult XML_read_05(); ///< [5] Name
    kyParseResult XML_read_06(); ///< [6] Names
    kyParseResult XML_read_07(); ///< [7] Nmtoken
    kyParseResult XML_read_08(); ///< [8] Nmtokens
    kyParseResult XML_read_10(); ///< [10] AttValue
    kyParseResult XML_read_14(); ///< [14] CharData
    kyParseResult XML_read_15(); ///< [15] Comment
    kyParseResult XML_read_16(); ///< [16] PI
    kyParseResult XML_read_17(); ///< [17] PITarget
    kyParseResult XML_read_18(); ///< [18] CDSect
    kyParseResult XML_read_19(); ///< [19] CDStart
    kyParseResult XML_read_20(); ///< [20] CData
    kyParseResult XML_read_21(); ///< [21] CDEnd
    kyParseResult XML_read_22(); ///< [22] prolog
    kyParseResult XML_read_23(); ///< [23] XMLDecl
    kyParseResult XML_read_24(); ///< [24] VersionInfo
    kyParseResult XML_read_25(); ///< [25] Eq
    kyParseResult XML_read_26(); ///< [26] VersionNum
    kyParseResult XML_read_27(); ///< [27] Misc
    kyParseResult XML_read_32(); ///< [32] SDDecl
    kyParseResult XML_read_33(); ///< [33] LanguageID
    kyParseResult XML_read_34(); ///< [34] Langcode
    kyParseResult XML_read_35(); ///< [35] ISO639Code
    kyParseResult XML_read_36(); ///< [36] IanaCode
    kyParseResult XML_read_37(); ///< [37] UserCode
    kyParseResult XML_read_38(); ///< [38] Subcode
    kyParseResult XML_read_39(); ///< [39] element
    kyParseResult XML_read_40(); ///< [40] STag (with [44] EmptyElemTag up to "/")
    kyParseResult XML_read_41(); ///< [41] Attribute
    kyParseResult XML_read_42(); ///< [42] ETag
    kyParseResult XML_read_43(); ///< [43] content
    kyParseResult XML_read_66(); ///< [66] CharRef
    kyParseResult XML_read_67(); ///< [67] Reference
    kyParseResult XML_read_68(); ///< [68] EntityRef
    kyParseResult XML_read_80(); ///< [80] EncodingDecl
    kyParseResult XML_read_81(); ///< [81] EncName
    kyParseResult XML_read_84(); ///< [84] Letter
    kyParseResult XML_read_85(); ///< [85] BaseChar
    kyParseResult XML_read_86(); ///< [86] Ideographic
    kyParseResult XML_read_87(); ///< [87] CombiningChar
    kyParseResult XML_read_88(); ///< [88] Digit
    kyParseResult XML_read_89(); ///< [89] Extender
    /// The end tag of the current element, without callback or level change:
    /// for callers that look ahead and push back what it consumed.
    kyParseResult XML_read_Test_ETag();

    // --- Document type declaration productions -------------------------------

    kyParseResult XML_read_09(); ///< [9] EntityValue
    kyParseResult XML_read_11(); ///< [11] SystemLiteral
    kyParseResult XML_read_12(); ///< [12] PubidLiteral
    kyParseResult XML_read_13(); ///< [13] PubidChar
    kyParseResult XML_read_28(); ///< [28] doctypedecl
    kyParseResult XML_read_29(); ///< [29] markupdecl
    kyParseResult XML_read_30(); ///< [30] extSubset
    kyParseResult XML_read_31(); ///< [31] extSubsetDecl
    kyParseResult XML_read_45(); ///< [45] elementdecl
    kyParseResult XML_read_46(); ///< [46] contentspec
    kyParseResult XML_read_47(); ///< [47] children
    kyParseResult XML_read_48(); ///< [48] cp
    kyParseResult XML_read_49(); ///< [49] choice
    kyParseResult XML_read_50(); ///< [50] seq
    kyParseResult XML_read_51(); ///< [51] Mixed
    kyParseResult XML_read_52(); ///< [52] AttlistDecl
    kyParseResult XML_read_53(); ///< [53] AttDef
    kyParseResult XML_read_54(); ///< [54] AttType
    kyParseResult XML_read_55(); ///< [55] StringType
    kyParseResult XML_read_56(); ///< [56] TokenizedType
    kyParseResult XML_read_57(); ///< [57] EnumeratedType
    kyParseResult XML_read_58(); ///< [58] NotationType
    kyParseResult XML_read_59(); ///< [59] Enumeration
    kyParseResult XML_read_60(); ///< [60] DefaultDecl
    kyParseResult XML_read_61(); ///< [61] conditionalSect
    kyParseResult XML_read_62(); ///< [62] includeSect
    kyParseResult XML_read_63(); ///< [63] ignoreSect
    kyParseResult XML_read_64(); ///< [64] ignoreSectContents
    kyParseResult XML_read_65(); ///< [65] Ignore
    kyParseResult XML_read_69(); ///< [69] PEReference
    kyParseResult XML_read_70(); ///< [70] EntityDecl
    kyParseResult XML_read_71(); ///< [71] GEDecl (without an entity definition)
    kyParseResult XML_read_72(); ///< [72] PEDecl (without an entity definition)
    kyParseResult XML_read_75(); ///< [75] ExternalID
    kyParseResult XML_read_77(); ///< [77] TextDecl
    kyParseResult XML_read_82(); ///< [82] NotationDecl
    kyParseResult XML_read_83(); ///< [83] PublicID

    // --- Bound elements ------------------------------------------------------

    /// Dynamic-type, object and custom-data elements, chosen by the element
    /// production after the start tag: the binding of the element reads the
    /// contents and the value goes to onDynamicType, onObject or onCustomData.
    /// A binding's Error always leaves an error text.
    kyParseResult XML_read_91();
    kyParseResult XML_read_92();
    kyParseResult XML_read_93();

    /// Arrays and containers nested deeper than this in the XML form of
    /// dynamic values end the read with "kyDynamicType arrays and containers
    /// nested deeper than %d levels".
    static constexpr unsigned int MAX_VALUE_NESTING = 100;

protected:
    /// Records the location text of a failing check and returns KY_PARSE_ERROR.
    kyParseResult locationError(const char* file, int line);

private:
    friend class kyXmlDynamicTypeInterface_builtin;
    friend class kyXmlObjectInterface_builtin;

    // Writer helpers.
    /// Tag states of the writer.
    enum TagState : unsigned int { TAG_START = 0, TAG_OPEN, TAG_OPEN_ATTRIBUTES, TAG_IN_CONTENT, TAG_AFTER_END };
    /// beginElementContents into the output buffer.
    void closeStartTag()
    {
        if (m_tagState == TAG_OPEN || m_tagState == TAG_OPEN_ATTRIBUTES) {
            m_output += '>';
            m_tagState = TAG_IN_CONTENT;
        }
    }
    void lineStart(unsigned int level);
    void put(const kyString& text) { m_output.append(text.getString(), text.length()); }
    /// A checked text; surrogate pairs encoded unit by unit made four-byte.
    void putChecked(const kyString& text, bool pairs);
    /// Writes the output buffer to the adapter (UTF-16 when it is wide) and empties it.
    void flushOutput();
    /// Flushes, records message and throws KY_BASIC_PARSE_WRITE_ERROR.
    [[noreturn]] void refuse(const char* message);
    /// The split form of character data; false (after writing the parts
    /// before it) when a part cannot be written.
    bool putSplitCharData(const kyString& text);
    void writeDeclaration(bool standalone);
    /// Reads the text of character data (references replaced) or CDATA
    /// sections into units, without a limit of length.
    kyParseResult readContentUnits(std::u16string& units, bool& found);
    /// The encoded text of a binary value (hexadecimal or Base64): character
    /// data or CDATA, collected byte by byte.
    kyParseResult readEncodedContents(std::string& bytes, bool& found);
    /// Whether the end tag of the current element follows; nothing is consumed.
    bool endTagFollows();
    /// Whether any custom-data binding is registered (no lock).
    static bool hasCustomDataInterfaces();
    /// Writes the text of a "str" or "error" value as contents that
    /// readTextContents gives back exactly: "&", "<", the ">" of "]]>", carriage
    /// returns and leading white space as references. The text holds XML
    /// characters only.
    void writeValueText(const kyString& text);

    // Reading helpers: one character at a time through the token reader.
    unsigned short next() { return getNextTokenFast(); }
    unsigned short nextChecked() { return hasData() ? getNextTokenFast() : getNextToken(1); }
    void back() { pushBackToken(); }
    void back(unsigned int count)
    {
        if (count == 1)
            pushBackToken();
        else
            pushBackTokens(count);
    }
    bool notifies(unsigned int type) const { return (m_notifyMask & type) != 0; }
    static void stopUnless(bool goOn)
    {
        if (!goOn)
            throw KY_BASIC_PARSE_CALLBACK_STOP;
    }
    /// Whether the next characters spell text (exact case); on a match they
    /// stay consumed, otherwise nothing is.
    bool keyword(const char16_t* text, unsigned int length);
    /// Consumes character data up to "<", "&" or "]]>" (left unread) or the end
    /// of the input; returns the character that stopped it, 0 at the end.
    unsigned short scanCharData();
    /// [39] after "<" and the first character of the name.
    kyParseResult readStartTagRest();
    /// readStartTagRest for a name of length plain ASCII bytes, all in the
    /// adapter's direct window, of which the first has been read.
    kyParseResult readStartTagDirect(const unsigned char* name, unsigned int length);
    /// Makes text the count bytes (plain text without a zero byte, at most
    /// kyString::MAX_LENGTH), reusing the storage of texts it replaced.
    void setText(kyString& text, const unsigned char* bytes, unsigned int count);
    /// Makes name (the element name of level) the length bytes, taking the
    /// text from the level's recent names when it is one of them.
    void takeElementName(unsigned int level, kyString& name, const unsigned char* bytes, unsigned int length);
    /// [40] after the name: onElementStart, the attributes, onElementAttributeEnd.
    kyParseResult readAttributes(unsigned int level);
    /// White space and one [41] Attribute read at once from the adapter's
    /// direct window when they lie there complete, as plain ASCII without
    /// references; No Match (nothing read) otherwise.
    kyParseResult readAttributeDirect();
    /// The next attribute of the element being read: where its name is read
    /// to and its value kept (the level's slots; spares past them).
    struct NextAttribute
    {
        unsigned int level;
        unsigned int ordinal;
        kyString* name;
        kyRefPointer<AttributeValue>* value;
        kyString spareName;
        kyRefPointer<AttributeValue> spareValue;
    };
    /// Counts the next attribute and finds its places; a slot about to be
    /// reused is entered into the attribute set first.
    void beginAttribute(NextAttribute& next);
    /// The value object for an attribute slot: the slot's own when nothing
    /// else holds it, else a new one.
    AttributeValue* takeAttributeValue(kyRefPointer<AttributeValue>& slot);
    /// [41] after its text is read: "function:" values, the "encoding"
    /// attribute, the attribute set and onAttribute.
    kyParseResult storeAttribute(unsigned int level, unsigned int ordinal, const kyString& name, AttributeValue* value);
    /// [39] after the start tag.
    kyParseResult readElementRest();
    /// A CDATA section, comment or PI in content, told by the character after "<".
    kyParseResult readMarkupInContent(unsigned short second);
    /// [43] content; endTag is set when it stopped after the "</" of an end tag.
    kyParseResult readContent(bool& endTag);
    /// [42] after "</".
    kyParseResult readEndTagRest();
    /// The direct path of content: an element whose start tag opens plainly
    /// in the direct window is read whole (OK), or the "</" of an end tag is
    /// taken (OK, endTag set); No Match (nothing read) otherwise.
    kyParseResult readTagDirect(bool& endTag);
    /// The direct path of [42]: the expected name, when it lies plainly in the
    /// direct window, is taken (true).
    bool takeEndNameDirect(const kyString& expected);
    /// White space and the ">" that closes a tag, taken at once (true) when
    /// they lie plainly in the direct window.
    bool takeTagCloseDirect();
    /// peek(): no character left.
    static constexpr unsigned int NO_CHARACTER = 0x10000;
    /// The next character, left unread; NO_CHARACTER at the end of the data.
    unsigned int peek();
    kyParseResult readNotifiedCData();
    /// Skips white space; true when at least one character was consumed.
    bool skipSpace();
    /// The text of [from, to) from the history; false (with text unchanged)
    /// when it does not fit a kyString.
    bool takeText(unsigned int from, unsigned int to, kyString& text) { return getTokenText(from, to - from, text) != 0; }
    /// Takes a text a callback is about to receive: the "Too large '%s' is
    /// notified" error (with what) when it is longer than 65,535 characters or
    /// its UTF-8 form longer than a kyString.
    bool takeNotifiedText(unsigned int from, unsigned int to, kyString& text, const char* what);
    kyString applyFunction(const kyString& text);
    /// Whether text holds the count tokens from position (a length that cannot
    /// match is told without a call).
    bool sameText(unsigned int position, unsigned int count, const kyString& text)
    {
        return text.length() >= count && text.length() <= 3u * count && equalTokens(position, count, text) != 0;
    }

    /// Reads a Name and stores its text; KY_PARSE_ERROR with "Too large 'Name'
    /// is notified" when it does not fit a kyString.
    kyParseResult readName(kyString& text);
    /// The rest of a Name after its first character.
    void readNameRest();
    /// Reads a run of character data and character references in content and
    /// reports it with one onCharData.
    kyParseResult readTextRun();
    /// The direct path of readTextRun: plain text up to a "<", all in the
    /// direct window, taken and (with notify) reported; No Match (nothing
    /// read) otherwise.
    kyParseResult readTextDirect(bool notify);
    /// The report of readTextRun for a run of plain bytes just read.
    kyParseResult notifyText(const unsigned char* bytes, unsigned int length);
    /// onCharData with text ("function:" texts replaced first); text is
    /// marked busy for the length of the call.
    kyParseResult reportCharData(kyString& text);
    /// A character reference after "&#": its value in m_charValue (0x110000 when
    /// it is beyond Unicode); No Match when "&#" does not follow.
    kyParseResult readCharRef();
    /// A comment or processing instruction reported at the current level (Misc
    /// and content), with the "Too large" check of the comment text.
    kyParseResult readNotifiedComment();
    /// The content of [39] after ">" or "/>" for an element bound to a value:
    /// the production chosen by the element's name, or No Match.
    kyParseResult readBoundElement(bool empty);
    /// The read path of [46]: a group after "(" and optional white space.
    kyParseResult readGroupRest(unsigned int depth);
    kyParseResult readContentParticle(unsigned int depth);
    /// [49] and [50]: "(" and particles joined by separator up to ")".
    kyParseResult readParticleList(unsigned short separator);
    kyParseResult readMixedRest();
    kyParseResult readQuantifier();
    /// "<!ENTITY" S, then a parameter- or general-entity declaration without definition.
    kyParseResult readEntityDeclRest();
    kyParseResult readNameAfterPercent();
    /// The keyword list of [56] TokenizedType.
    kyParseResult readTokenizedType();
    /// [64] with its nesting depth.
    kyParseResult readIgnoreSectContents(unsigned int depth);
    /// [31] with the nesting depth of included sections.
    kyParseResult readExtSubsetDecl(unsigned int depth);
    kyParseResult readConditionalSect(unsigned int depth);
    /// [10] with the in-attribute-value flag set (default values of [60]).
    kyParseResult readDefaultAttValue();
    kyParseResult deepDeclaration();
    /// The low unit of a surrogate pair after its high unit (with the end of
    /// the input "Adapter out of Data"); false (nothing consumed) when none follows.
    bool lowSurrogateFollows();

    /// A stack indexed by level, grown in blocks of 100 entries that never
    /// move, so that an entry handed to a callback stays valid whatever the
    /// callback asks for (an accessor may extend the stack).
    template <class T>
    class LevelStack
    {
    public:
        static constexpr unsigned int BLOCK = 100;
        LevelStack() : m_blocks(16), m_count(0) {}
        ~LevelStack()
        {
            for (unsigned int i = 0; i < m_count; ++i)
                delete[] m_blocks[i];
        }
        LevelStack(const LevelStack&) = delete;
        LevelStack& operator=(const LevelStack&) = delete;
        /// The entry of level; entries up to it are made first (empty).
        T& operator[](unsigned int level)
        {
            const unsigned int block = level / BLOCK;
            if (block >= m_count)
                grow(block);
            return m_blocks[block][level % BLOCK];
        }
        /// Entries made so far (a multiple of the block size).
        unsigned int getCapacity() const { return m_count * BLOCK; }

    private:
        void grow(unsigned int block)
        {
            while (m_count <= block) {
                m_blocks[m_count] = new T[BLOCK];
                ++m_count;
            }
        }
        kyDynamicArray<T*> m_blocks;
        unsigned int m_count;
    };

    // Fields in the order of the reader's state.
    LevelStack<kyString> m_elementNames;
    kyString m_version;
    kyString m_encoding;
    unsigned int m_notifyMask;
    unsigned int m_elementLevel;
    bool m_standalone;
    bool m_base64Forced;
    bool m_hexForced;
    bool m_useBase64;
    bool m_dynOnly;
    bool m_plainOutput;
    bool m_inAttributeValue;
    /// Whether the read under way failed at a check (locationError).
    bool m_locationFailed;
    unsigned int m_tagState;
    LevelStack<AttributeSet> m_attributeSets;

    /// Texts of the last element read at a level, kept so that a repeated name
    /// or value is neither cut out again nor allocated again.
    ///
    /// The attributes in slots go into the level's attribute set only when
    /// someone looks at it (enterAttributes): stored counts the attributes
    /// of the element last started at the level, entered how many of them
    /// the set holds. Entering them late makes the same set, with the same
    /// values, as entering each as it is read.
    struct AttributeSlots
    {
        static constexpr unsigned int COUNT = 8;
        kyString names[COUNT];
        kyRefPointer<AttributeValue> values[COUNT];
        unsigned int stored = 0;
        unsigned int entered = 0;
        /// Element names read at the level before the current one, so that a
        /// level where a few names take turns finds each again.
        static constexpr unsigned int NAMES = 4;
        kyString recentNames[NAMES];
        unsigned int nextName = 0;
    };
    /// Brings the attribute set of level up to date with its slots.
    void enterAttributes(unsigned int level)
    {
        AttributeSlots& slots = m_attributeSlots[level];
        if (slots.entered != slots.stored)
            enterStoredAttributes(slots, m_attributeSets[level]);
    }
    void enterStoredAttributes(AttributeSlots& slots, AttributeSet& set);
    LevelStack<AttributeSlots> m_attributeSlots;
    /// Attributes read so far in the current start tag.
    unsigned int m_attributeOrdinal;
    /// The last runs of character data handed to onCharData, used again when
    /// a run is the same text (as indentation mostly is); one is replaced in
    /// turn when none is.
    static constexpr unsigned int TEXT_CACHE = 4;
    kyString m_texts[TEXT_CACHE];
    unsigned int m_nextText;
    bool m_textBusy;

    /// Texts replaced by setText, one for each length below SPARE_TEXTS
    /// (index = length), so that a text of a length seen before needs no
    /// new storage.
    static constexpr unsigned int SPARE_TEXTS = 128;
    kyString m_spareTexts[SPARE_TEXTS];

    unsigned int m_maxElementDepth;
    /// Value of the last character reference read.
    unsigned int m_charValue;
    /// The decoding each read starts with, taken before the first read and
    /// changed by setEncoding.
    kySerializeLex m_startDecoding;
    bool m_startDecodingTaken;

    /// Set while the binding of an empty-element tag reads.
    bool m_emptyElement;
    /// Depth of the array and container readers this reader serves (0 for a
    /// reader of its own).
    unsigned int m_valueNesting;
    /// Output of the write operation under way, and its UTF-16 form.
    std::string m_output;
    std::string m_wideOutput;
};

#endif
