#ifndef KYXMLDOM_H
#define KYXMLDOM_H

#include "kyBaseExport.h"
#include "kyString.h"
#include "kyXmlItem.h"
#include "kyXmlSax.h"

#include <vector>

/// An XML document as a tree of items. It is at the same time a reader and
/// writer (kyXmlSax), whose callbacks build the tree, and the tree's root
/// item, named "root", whose children are the document's top-level items.
/// Its reference count is that of the item part: hold it through
/// kyRefPointer<kyXmlDom> or as a child of another tree.
///
/// Options (each takes effect at the next read or write):
/// - skip white-space character data (on): each run of text (character data
///   and the references within it) is trimmed at its two ends, and a run that
///   is only white space leaves no item; the document is then written indented;
/// - merge standard references (on): amp, quot, apos, lt and gt become text,
///   and adjacent text is joined into one item;
/// - read included XML (on): an "include" processing instruction pulls in
///   the document it names, as a nested kyXmlDom whose root item is named by
///   the instruction's data; write included XML (off) writes such a document
///   inline instead of as its instruction.
///
/// Includes are data and are held to these rules: the instruction's data
/// (white space stripped, $(key) references expanded) must be a relative
/// path, resolved under the including document's directory, with no ".."
/// leading out of it; absolute paths and URLs with a scheme are followed only
/// after setAllowAbsoluteIncludes(true), and "mem:" and "adapt:" never;
/// nesting is bounded by setMaxIncludeDepth (16 by default) and an include of
/// a document that is being read is refused. An include that is refused or
/// cannot be opened leaves no item and is reported as a warning:
/// "XML include '%s' refused: %s" or "XML include '%s' could not be opened".
/// Errors inside an included document stay in that document's reader.
///
/// Malformed XML: read stops and keeps the tree built up to the error; the
/// caller tests hasError and getError. One thread at a time.
class KYBASE_EXPORT kyXmlDom : public kyXmlSax, public kyXmlItem
{
    KY_DECLARE_TYPE()

public:
    static constexpr unsigned int DEFAULT_MAX_INCLUDE_DEPTH = 16;

    kyXmlDom();
    ~kyXmlDom() override;

    /// A new document with the same options, root name and a deep copy of
    /// the tree.
    kyReference* clone() const override;

    /// Replaces the tree by the document read from adapter (a null adapter
    /// only clears the tree). The adapter stays the caller's.
    void read(kySerializeAdapter* adapter) override;
    /// The XML declaration, then the tree (onWrite).
    void write(kySerializeAdapter* adapter) override;
    /// Writes each top-level item; plain output when white-space text was kept.
    void onWrite() override;
    /// As an item of another tree (an included document): its instruction
    /// "include" with the root item's name as data, or its top-level items
    /// inline when write included XML is on.
    void write(kyXmlSax* writer) override;

    const unsigned char& getSkipWhiteSpaceCharData() const { return m_skipWhiteSpace; }
    void setSkipWhiteSpaceCharData(const unsigned char& on) { m_skipWhiteSpace = on; }
    const unsigned char& getWriteIncludedXml() const { return m_writeIncluded; }
    void setWriteIncludedXml(const unsigned char& on) { m_writeIncluded = on; }
    const unsigned char& getReadIncludedXml() const { return m_readIncluded; }
    void setReadIncludedXml(const unsigned char& on) { m_readIncluded = on; }
    const unsigned char& getMergeStandardReferences() const { return m_mergeReferences; }
    void setMergeStandardReferences(const unsigned char& on) { m_mergeReferences = on; }
    /// Lets includes name absolute paths and URLs with a scheme (never "mem:"
    /// or "adapt:"). Off by default.
    bool getAllowAbsoluteIncludes() const { return m_allowAbsolute != 0; }
    void setAllowAbsoluteIncludes(bool on) { m_allowAbsolute = on ? 1 : 0; }
    /// How deep includes may nest (a document read directly is depth 0).
    unsigned int getMaxIncludeDepth() const { return m_maxIncludeDepth; }
    void setMaxIncludeDepth(unsigned int depth) { m_maxIncludeDepth = depth; }

    // --- Reader callbacks (all return true) ------------------------------------

    bool onVersion(const kyString& version) override;
    bool onEncoding(const kyString& encoding) override;
    bool onStandalone(bool standalone) override;
    bool onElementStart(const kyString& name, unsigned int level) override;
    bool onElementContents(const kyString& name, const kyString& contents, unsigned int level) override;
    bool onElementEnd(const kyString& name, unsigned int level) override;
    bool onAttribute(const kyString& name, const kyString& value, unsigned int level) override;
    bool onCharData(const kyString& text, unsigned int level) override;
    bool onEntityReference(const kyString& name, unsigned int level, bool inAttribute) override;
    bool onProcessingInstruction(const kyString& target, const kyString& data, unsigned int level) override;
    bool onCDATA(const kyString& text, unsigned int level) override;
    bool onComment(const kyString& text, unsigned int level) override;
    bool onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int level) override;
    bool onObject(kyObject* object, const kyString& name, unsigned int level) override;
    bool onCustomData(kyReference* data, const kyString& name, unsigned int level) override;

private:
    /// The item stored for level in this read, or null.
    kyXmlItem* levelEntry(unsigned int level) const;
    void setLevelEntry(unsigned int level, kyXmlItem* item);
    void clearLevels();
    /// Appends item under the entry of level; deletes it when there is none.
    void appendAt(unsigned int level, kyXmlItem* item);
    /// Trims the back of the run of text that ends parent's children, when
    /// white-space text is skipped: called as the run ends (another item
    /// follows, or parent ends).
    void endRun(kyXmlItem* parent);
    /// Puts item in the place of the element of level.
    void replaceAt(unsigned int level, kyXmlItem* item);
    /// Adds a piece of character data under parent: joined to the text item
    /// that ends parent's children when references are merged and the joined
    /// text stays within a text's length limit, else as a new text item.
    void appendText(kyXmlItem* parent, const kyString& piece);
    /// Follows an include instruction; false when it was refused or failed.
    void include(const kyString& data, unsigned int level);

    unsigned char m_skipWhiteSpace;
    unsigned char m_writeIncluded;
    unsigned char m_readIncluded;
    unsigned char m_mergeReferences;
    unsigned char m_allowAbsolute;
    unsigned int m_maxIncludeDepth;
    unsigned int m_includeDepth;
    /// The URLs of the documents being read, outermost first (this one last).
    std::vector<kyString> m_includeChain;
    /// Entry 0 the root item, entry n the element opened last at depth n;
    /// each entry holds a reference. Cleared after every read.
    std::vector<kyXmlItem*> m_levels;
};

/// A depth-first walk over a document's items in list order, using the
/// items' own child iterators (call resetAllChildIterators on the document
/// first). The context is the path of the current item's parent: empty for
/// top-level items, "/A" for the children of a top-level element A.
/// The document must outlive the iterator; no reference is held.
class KYBASE_EXPORT kyXMLDomIterator
{
public:
    explicit kyXMLDomIterator(kyXmlDom& document);
    virtual ~kyXMLDomIterator();

    /// The next item, null when the walk ended (the call after that starts again).
    kyXmlItem* operator()();
    kyString getContext() const { return m_context; }
    /// The context, "/" and the current item's name; the context alone
    /// without a current item.
    kyString getContextName() const;
    /// Removes the current item from its parent (deleting it when nothing
    /// else holds it); the walk goes on with the item that followed it, in
    /// the same context.
    void remove();

private:
    kyXmlDom* m_document;
    kyXmlItem* m_current;
    kyString m_context;
    bool m_afterRemove;
};

#endif
