#include "kyDynamicLoader_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyDynamicLoader.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"

using namespace kyKYLHandlerSupport;

namespace {

/// Whether a URL names memory of this process rather than a resource: a
/// document is outside input and must not make a loader read raw memory.
bool kylLoaderRawAddress(const kyString& url)
{
    kyString base;
    kySerializeAdapter::getURLBaseEncoding(url, &base, nullptr, nullptr, nullptr);
    return base == "mem:" || base == "adapt:";
}

} // namespace

kyParseResult kyDynamicLoader_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyDynamicLoader* loader = hold<kyDynamicLoader>(object);
    if (!sax.hasCurrentAttribute("url")) {
        reader->setError("Missing 'url' attribute in kyDynamicLoader");
        return KY_PARSE_ERROR;
    }
    kyString url = reader->resolveLinkedURL(sax.getCurrentAttributeDecoded("url"));
    if (kylLoaderRawAddress(url)) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "kyDynamicLoader url '%s' names raw memory; the loader is left without a url", url);
        url = kyString();
    }
    loader->setNodeURL(url);
    if (sax.hasCurrentAttribute("priority"))
        loader->setLoadPriority(sax.getCurrentAttribute("priority").real('.'));
    if (sax.hasCurrentAttribute("flags"))
        loader->setLoadFlags(static_cast<unsigned long long>(sax.getCurrentAttribute("flags").num()));
    if (sax.hasCurrentAttribute("scale"))
        loader->setScale(real(sax, "scale"));
    if (sax.hasCurrentAttribute("exclusive"))
        loader->setExclusive(yesNo(sax, "exclusive"));
    if (sax.hasCurrentAttribute("load_on_access"))
        loader->setLoadOnAccess(yesNo(sax, "load_on_access"));
    // The request reads the attribute now: the attribute set belongs to
    // this element only while its start tag is current.
    const bool load = yesNo(sax, "load");
    const kyParseResult result = reader->readNodeData("kyGroup", object);
    if (result == KY_PARSE_ERROR)
        return result;
    // Loading starts once the loader is complete and in place; its own
    // children are read before the loaded content joins them.
    reader->requestLoadAfterElement(loader, load);
    return result;
}

void kyDynamicLoader_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyDynamicLoader* loader = as<kyDynamicLoader>(object);
    if (!writer || !loader)
        return;
    sax.writeAttribute("url", loader->getNodeURL());
    sax.writeAttribute("load", loader->getLoadState() ? "yes" : "no");
    sax.writeAttribute("priority", kyKYLWriter::number(loader->getLoadPriority()));
    sax.writeAttribute("flags", kyString(static_cast<long long>(loader->getLoadFlags()), 10, 0));
    sax.writeAttribute("exclusive", loader->getExclusive() ? "yes" : "no");
    if (loader->getScale() != 0.0f)
        sax.writeAttribute("scale", kyKYLWriter::number(loader->getScale()));
    // The reader takes it: without it a saved scene reloads without paging
    // on access.
    sax.writeAttribute("load_on_access", loader->getLoadOnAccess() ? "yes" : "no");
    writer->numberIfUserData(loader);
    sax.writeCustomData("kyNode", loader, false);
    sax.writeCustomData("kyGroup", loader, false);
}
