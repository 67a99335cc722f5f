// libFuzzer target: the document tree. Any bytes must read into a tree
// without a crash and without an exception reaching the caller; every item
// is linked to its parent, the tree writes without throwing, the tree of a
// well-formed document written back reads without an error, and path lookups
// taken from the input end without a crash.
//
// Input layout: byte 0 chooses the options (bit 0 keeps white-space text,
// bit 1 leaves references unmerged, bit 2 disables element starts), byte 1
// the length of a path at the end of the input; the rest is the document.
// Includes are not followed (they would read files).
#include "kyFuzzSupport.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"
#include "kyXmlDom.h"

#include <cstdint>
#include <vector>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

void checkLinks(kyXmlItem* item, unsigned int depth)
{
    check(depth < 2000);
    for (kyXmlItem::ChildNode* node = item->getChildren().getFirstNode(); node; node = node->m_next) {
        check(node->m_item && node->m_item->getParent() == item);
        checkLinks(node->m_item, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Silence silence;
    static bool installed = false;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        installed = true;
    }
    if (size < 2 || size > 1u << 20)
        return 0;
    const unsigned char settings = data[0];
    const std::size_t pathLength = data[1] < size - 2 ? data[1] : size - 2;
    std::vector<unsigned char> document(data + 2, data + size - pathLength);
    const kyString path(reinterpret_cast<const char*>(data + size - pathLength), static_cast<unsigned short>(pathLength));
    try {
        kyRefPointer<kyXmlDom> dom(new kyXmlDom());
        dom->useProgress(0);
        dom->setReadIncludedXml(0);
        dom->setSkipWhiteSpaceCharData((settings & 1) ? 0 : 1);
        dom->setMergeStandardReferences((settings & 2) ? 0 : 1);
        if (settings & 4)
            dom->disableNotifyItemType(KY_XML_ELEMENT);
        kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(
            document.empty() ? nullptr : document.data(), static_cast<unsigned int>(document.size())));
        dom->read(adapter.get());
        const bool wellFormed = !dom->hasError() && !(settings & 4);
        kyXmlItem* root = dom.get();
        checkLinks(root, 0);
        root->findItem(path);
        kyRefPointer<kySerializeAdapterString> out(new kySerializeAdapterString());
        dom->write(out.get());
        if (wellFormed && !dom->hasError() && out->length() < kyString::MAX_LENGTH) {
            const kyString written = *out;
            kyRefPointer<kyXmlDom> again(new kyXmlDom());
            again->useProgress(0);
            again->setReadIncludedXml(0);
            kyRefPointer<kySerializeAdapterString> in(new kySerializeAdapterString(&written));
            again->read(in.get());
            check(!again->hasError());
        }
    } catch (...) {
        check(false); // nothing may reach the caller
    }
    return 0;
}
