#ifndef KYKYLWRITER_H
#define KYKYLWRITER_H

#include "kyDbExport.h"
#include "kyMatrix.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyVec.h"
#include "kyXmlSax.h"

#include <unordered_map>

/// The writer of one kyl scene document. write(adapter) writes the XML
/// declaration and then the root node's element; each object is written by
/// the element handler registered under its run-time type name (an object
/// without one as an empty element of that name).
///
/// Link numbers let an object be written once and referred to afterwards:
/// an object is entered with the next number (1, 2, 3 in entry order) when
/// later elements may refer to it; its element then carries "id", and every
/// later occurrence is a "kyRefLink" element with that number.
///
/// Used for one save, by one thread.
class KYDB_EXPORT kyKYLWriter : public kyXmlSax
{
    KY_DECLARE_TYPE()

public:
    /// root may be null: the document is then the declaration alone.
    explicit kyKYLWriter(kyNode* root);
    ~kyKYLWriter() override;

    /// The writer behind sax, or null when sax is another kind of XML parser.
    static kyKYLWriter* cast(kyXmlSax& sax)
    {
        return sax.isOfType(getClassType()) ? static_cast<kyKYLWriter*>(&sax) : nullptr;
    }

    /// Writes the root element by the numbering rule of writeNodeData.
    void onWrite() override;

    /// The object's link number, 0 when it has none.
    unsigned int getLinkNumber(const kyReference* object) const;
    /// Enters object with the next link number (its own when it has one).
    unsigned int enterLinkNumber(const kyReference* object);
    /// Gives a node with user data a link number unless it has one.
    void numberIfUserData(const kyReference* object);

    /// Writes one object:
    /// 1. numbered already and not writeAgain: a "kyRefLink" to it (an
    ///    element of its own when writeElement, else into the open one);
    /// 2. otherwise it gets a number when it is a node and (writeElement
    ///    with more than one parent, forceNumber, or user data), or when it
    ///    is no node and writeElement or forceNumber;
    /// 3. writeCustomData(element, object, writeElement).
    void writeNodeData(const kyString& element, const kyReference* object, bool writeElement, bool forceNumber,
                       bool writeAgain);

    /// The value-formatting functions: format with the components as 64-bit
    /// floats; a matrix gives its storage values column by column (0, 4, 8,
    /// 12, 1, 5, ...), so "[[%f,%f,%f,%f]...]" writes one row per set.
    static kyString formatVec2(const kyVec2& value, const kyString& format);
    static kyString formatVec3(const kyVec3& value, const kyString& format);
    static kyString formatMatrix4(const kyMatrix4& value, const kyString& format);
    /// A number in the shortest "%f" form (1, 0.5, 4294967295).
    static kyString number(double value);

private:
    kyRefPointer<kyNode> m_root;
    std::unordered_map<const kyReference*, unsigned int> m_linkNumbers;
};

#endif
