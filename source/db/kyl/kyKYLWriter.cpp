/*
 * Writes a scene as kyl, giving objects link numbers so that later mentions can become kyRefLink
 * elements instead of repeated data. onWrite starts at the root, and writeNodeData chooses between
 * a link and the full data for each object it is given. The numbers stay in m_linkNumbers until
 * the writer is destroyed.
 */
#include "kyKYLWriter.h"

#include "kyObject.h"

KY_DEFINE_TYPE(kyKYLWriter, kyXmlSax);

namespace {

/// The object as a node, or null.
const kyNode* kylWriterNode(const kyReference* object)
{
    return object && object->isOfType(kyNode::getClassType()) ? static_cast<const kyNode*>(object) : nullptr;
}

bool kylWriterHasUserData(const kyReference* object)
{
    const kyObject* asObject = dynamic_cast<const kyObject*>(object);
    return asObject && asObject->hasUserData();
}

} // namespace

kyKYLWriter::kyKYLWriter(kyNode* root) : m_root(root)
{
}

kyKYLWriter::~kyKYLWriter()
{
    m_linkNumbers.clear();
    m_root = nullptr;
}

void kyKYLWriter::onWrite()
{
    kyNode* root = m_root.get();
    if (!root)
        return;
    writeNodeData(kyString(root->getTypeName()), root, true, false, false);
}

unsigned int kyKYLWriter::getLinkNumber(const kyReference* object) const
{
    if (m_linkNumbers.empty())
        return 0;
    const auto found = m_linkNumbers.find(object);
    return found == m_linkNumbers.end() ? 0 : found->second;
}

// Numbers start at 1 because 0 means "no number" in getLinkNumber. They come from the table size,
// so removing single entries would lead to duplicates.
unsigned int kyKYLWriter::enterLinkNumber(const kyReference* object)
{
    if (const unsigned int number = getLinkNumber(object))
        return number;
    const unsigned int number = static_cast<unsigned int>(m_linkNumbers.size()) + 1;
    m_linkNumbers.emplace(object, number);
    return number;
}

void kyKYLWriter::numberIfUserData(const kyReference* object)
{
    if (!getLinkNumber(object) && kylWriterNode(object) && kylWriterHasUserData(object))
        enterLinkNumber(object);
}

void kyKYLWriter::writeNodeData(const kyString& element, const kyReference* object, bool writeElement,
                                bool forceNumber, bool writeAgain)
{
    if (getLinkNumber(object) && !writeAgain) {
        writeCustomData("kyRefLink", object, writeElement);
        return;
    }
    // The number is entered before the data is written, so a mention of the object inside its own
    // content already finds it. A node with one parent and no user data gets a number only through
    // forceNumber; an object that is no node gets one whenever its element is written.
    if (!getLinkNumber(object)) {
        bool number;
        if (const kyNode* node = kylWriterNode(object))
            number = (writeElement && node->getNumberOfParents() > 1) || forceNumber || kylWriterHasUserData(node);
        else
            number = writeElement || forceNumber;
        if (number)
            enterLinkNumber(object);
    }
    writeCustomData(element, object, writeElement);
}

kyString kyKYLWriter::formatVec2(const kyVec2& value, const kyString& format)
{
    return kyString::formatString(format, static_cast<double>(value.x), static_cast<double>(value.y));
}

kyString kyKYLWriter::formatVec3(const kyVec3& value, const kyString& format)
{
    return kyString::formatString(format, static_cast<double>(value.x), static_cast<double>(value.y),
                                  static_cast<double>(value.z));
}

// Passes the values set by set in the order parseMatrix4 reads them: the first four come from
// indices 0, 4, 8 and 12, which the reader fills from its first set.
kyString kyKYLWriter::formatMatrix4(const kyMatrix4& m, const kyString& format)
{
    auto d = [&m](unsigned int i) { return static_cast<double>(m[i]); };
    return kyString::formatString(format, d(0), d(4), d(8), d(12), d(1), d(5), d(9), d(13), d(2), d(6), d(10), d(14),
                                  d(3), d(7), d(11), d(15));
}

kyString kyKYLWriter::number(double value)
{
    return kyString(value, kyString());
}
