// The object-stream record of kyDynamicLoader: settings little-endian, the
// node URL stored relative to the location of the file written into and
// resolved against the location of the file read from.

#include "kyDynamicLoader.h"

#include "kyDbManager.h"
#include "kyNodeDbInfo.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterCache.h"
#include "kySerializeString.h"
#include "implementation/kyGraphLocalFile.h"
#include "implementation/kyGraphStream.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace {

/// The first version with the exclusive byte, with load on access and its
/// timeout, and with the preload byte, the masks and the include flag.
constexpr unsigned int kyLoaderVersionExclusive = 9;
constexpr unsigned int kyLoaderVersionAccess = 10;
constexpr unsigned int kyLoaderVersionPreload = 16;

// Works byte by byte and keeps the length, so an offset found in the lowered text is also valid in
// the original.
std::string kyLoaderLower(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 may have.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// The adapter's URL base and default path, in lower case with "/" only.
std::string kyLoaderWriteBase(kySerializeAdapter* adapter)
{
    // The two parts are joined without a separator, just as in kyLoaderResolvedURL, so the prefix
    // cut off on writing corresponds to the one put back on reading.
    std::string base = std::string(adapter->getURLBase().getString()) + adapter->getDefaultPath().getString();
    for (char& c : base)
        if (c == '\\')
            c = '/';
    return kyLoaderLower(base);
}

/// True when the lower-cased start of text is base (a non-empty base).
bool kyLoaderStartsWithBase(const std::string& text, const std::string& base)
{
    // Only the start of text is lowered, and the caller cuts base.size() characters from the
    // original, so the rest of the URL keeps its case. With base "d/data/", the text
    // "D/Data/Tree.x" matches and leaves "Tree.x".
    return !base.empty() && text.size() >= base.size() && kyLoaderLower(text.substr(0, base.size())) == base;
}

bool kyLoaderIsGuidName(const std::string& url)
{
    // The size test comes first because front() and back() are undefined on an empty string.
    return url.size() >= 2 && url.front() == '{' && url.back() == '}';
}

// Puts a cache URL together again from its parts: offset 128, length 64 and inner "a.x" give
// "cache:128,64,a.x".
std::string kyLoaderCacheURL(unsigned int offset, int length, const std::string& inner)
{
    // The longest head is 30 characters, two signed numbers of 11 plus "cache:" and two commas, so
    // it fits with its terminator.
    char head[48];
    std::snprintf(head, sizeof(head), "cache:%d,%d,", static_cast<int>(offset), length);
    return head + inner;
}

/// The URL as it is stored: relative to the adapter's location when it lies
/// below it.
std::string kyLoaderStoredURL(const kyString& url, kySerializeAdapter* adapter)
{
    const std::string text(url.getString());
    // A name in braces has no location to cut off and is stored unchanged; kyLoaderResolvedURL
    // makes the same exception.
    if (kyLoaderIsGuidName(text))
        return text;
    const std::string base = kyLoaderWriteBase(adapter);
    // In a cache URL the location follows the offset and length, so the base is looked for in the
    // inner URL only. With base "d/", "cache:10,20,d/a.x" is stored as "cache:10,20,a.x".
    if (text.rfind("cache:", 0) == 0) {
        unsigned int offset = 0;
        int length = 0;
        kyString inner;
        if (kySerializeAdapterCache::parseCacheURL(url, offset, length, inner)) {
            const std::string innerText(inner.getString());
            if (kyLoaderStartsWithBase(innerText, base))
                return kyLoaderCacheURL(offset, length, innerText.substr(base.size()));
        }
        // A cache URL that does not parse, or whose inner URL lies outside the base, is stored
        // whole.
        return text;
    }
    if (kyLoaderStartsWithBase(text, base))
        return text.substr(base.size());
    return text;
}

/// The stored URL made whole against the reading adapter's location.
std::string kyLoaderResolvedURL(const std::string& text, kySerializeAdapter* adapter)
{
    // An empty URL must stay empty; prefixing it would turn "no URL" into the bare location.
    if (text.empty() || kyLoaderIsGuidName(text))
        return text;
    // Here the location keeps its case and slashes, unlike in kyLoaderWriteBase, because it
    // becomes part of the URL that is used.
    const std::string location =
        std::string(adapter->getURLBase().getString()) + adapter->getDefaultPath().getString();
    const std::string attributes(adapter->getAttributes().getString());
    // The "?" is added only with attributes, so a location without them leaves no trailing "?".
    const std::string suffix = attributes.empty() ? std::string() : "?" + attributes;
    if (text.rfind("cache:", 0) == 0) {
        unsigned int offset = 0;
        int length = 0;
        kyString inner;
        if (!kySerializeAdapterCache::parseCacheURL(kyString(text.c_str()), offset, length, inner))
            return text;
        // A true answer is taken to mean that the inner URL names its own base, so nothing is
        // prepended. Only the answer is wanted, hence the null outputs.
        if (kySerializeAdapter::getURLBaseEncoding(inner, nullptr, nullptr, nullptr, nullptr))
            return text;
        // With location "d/" and attributes "u=1", "cache:10,20,a.x" becomes
        // "cache:10,20,d/a.x?u=1".
        return kyLoaderCacheURL(offset, length, location + inner.getString()) + suffix;
    }
    if (kySerializeAdapter::getURLBaseEncoding(kyString(text.c_str()), nullptr, nullptr, nullptr, nullptr))
        return text;
    // One leading "./" or ".\" is dropped before joining: location "d/" and "./a.x" give "d/a.x",
    // not "d/./a.x".
    std::string relative = text;
    if (relative.rfind("./", 0) == 0 || relative.rfind(".\\", 0) == 0)
        relative.erase(0, 2);
    return location + relative + suffix;
}

// Stores a flag as exactly one byte, 0 or 1, whatever size bool has on the platform.
void kyLoaderPutByte(kySerializeAdapter* adapter, bool value)
{
    kyGraphStream::put(adapter, static_cast<unsigned char>(value ? 1 : 0));
}

bool kyLoaderTakeByte(kySerializeAdapter* adapter, bool& value)
{
    // The byte starts from the caller's value, so a take that leaves it untouched also leaves the
    // setting as it was. Any non-zero byte reads as true.
    unsigned char byte = value ? 1 : 0;
    const bool taken = kyGraphStream::take(adapter, byte);
    value = byte != 0;
    return taken;
}

} // namespace

// The order of the puts is the file format: read must take the same fields in the same order under
// the same version limits, and getDataSize must count them.
void kyDynamicLoader::write(kySerializeAdapter* adapter)
{
    const unsigned int version = adapter->getAdapterVersion();
    const bool withPreload = version >= kyLoaderVersionPreload;
    // Writing the node record drops the mark; the content is saved below.
    const bool dirty = kyHasNodeDbInfo(this, "_dirty") && !m_preload;
    // The preload byte goes ahead of the node record because read needs it to know whether a group
    // record, with the children, or a plain node record follows. Older versions have no such byte
    // and get the plain node record.
    if (withPreload) {
        kyLoaderPutByte(adapter, m_preload);
        if (m_preload)
            kyGroup::write(adapter);
        else
            kyNode::write(adapter);
    } else {
        kyNode::write(adapter);
    }
    kySerializeString(kyString(kyLoaderStoredURL(getNodeURL(), adapter).c_str())).write(adapter);
    kyGraphStream::put(adapter, m_loadFlags);
    kyGraphStream::put(adapter, m_loadPriority);
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_request));
    kyGraphStream::put(adapter, m_heading);
    kyGraphStream::put(adapter, m_pitch);
    kyGraphStream::put(adapter, m_roll);
    kyGraphStream::put(adapter, m_scale);
    kyGraphStream::put(adapter, m_attachID);
    // Widened to a fixed type for the stream; read takes it back through an unsigned int as well.
    kyGraphStream::put(adapter, static_cast<unsigned int>(m_optimizerFlags));
    kyLoaderPutByte(adapter, m_useOptimizer);
    if (version >= kyLoaderVersionExclusive)
        kyLoaderPutByte(adapter, m_exclusive);
    if (version >= kyLoaderVersionAccess) {
        kyLoaderPutByte(adapter, m_loadOnAccess);
        kyGraphStream::put(adapter, m_accessTimeout);
    }
    // The masks and the include flag come last although the preload byte of the same version comes
    // first, so the version 16 fields sit at both ends of the record.
    if (withPreload) {
        kyGraphStream::put(adapter, m_forceEnableMask);
        kyGraphStream::put(adapter, m_forceDisableMask);
        kyLoaderPutByte(adapter, m_clearForceLocalInclude);
    }
    if (dirty && getNumberOfNodes() > 0 && kyGraphIsLocalFileName(getNodeURL())) {
        // The content goes back to its own file; the mark stays on the loader
        // (the node record dropped it) and the result does not matter here.
        kyRefPointer<kyNode> content;
        // saveDB takes one root node: a single child is saved as it is, several are first gathered
        // under a temporary group that goes away with content.
        if (getNumberOfNodes() == 1) {
            content = getNode(0);
        } else {
            kyRefPointer<kyGroup> group(new kyGroup());
            group->addGroupNodes(this);
            content = group.get();
        }
        kyDbManager::saveDB(content.get(), getNodeURL(), kyString(), KY_DB_FLAG_LOADER_DEFAULT, 0, kyString());
        setDirtySaveData(true);
    }
}

// Mirrors write field by field. The load request is held back until all settings are in place and
// is passed on at the very end.
void kyDynamicLoader::read(kySerializeAdapter* adapter)
{
    const unsigned int version = adapter->getAdapterVersion();
    // Stays false for versions below 16, which carry no preload byte and were written with a plain
    // node record.
    bool preload = false;
    if (version >= kyLoaderVersionPreload) {
        kyLoaderTakeByte(adapter, preload);
        if (preload)
            kyGroup::read(adapter);
        else
            kyNode::read(adapter);
    } else {
        kyNode::read(adapter);
    }
    m_preload = preload;
    // With only the base record wanted, the URL and the settings after it are not taken and keep
    // their present values.
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    std::string url;
    // When no byte is left the URL stays empty, and kyLoaderResolvedURL passes it on as empty.
    if (adapter->length() >= 1) {
        kySerializeString text;
        text.read(adapter);
        url = text.m_string.getString();
    }
    // The loads of a loader read from data inherit the stream's flags and
    // never open the raw addresses of this process.
    unsigned long long inherited = adapter->getAdapterFlags() | KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
    // A stream that asks for retries on loaders also gets retries on opening for the loads this
    // loader starts.
    if ((inherited & KY_DB_FLAG_RETRY_LOADERS) != 0)
        inherited |= KY_DB_FLAG_RETRY_OPEN;
    m_inheritedFlags = inherited;
    setNodeURL(kyString(kyLoaderResolvedURL(url, adapter).c_str()));

    // Kept in a local starting at 0, so a record that ends early asks for no load.
    unsigned char request = 0;
    kyGraphStream::take(adapter, m_loadFlags);
    kyGraphStream::take(adapter, m_loadPriority);
    kyGraphStream::take(adapter, request);
    kyGraphStream::take(adapter, m_heading);
    kyGraphStream::take(adapter, m_pitch);
    kyGraphStream::take(adapter, m_roll);
    kyGraphStream::take(adapter, m_scale);
    kyGraphStream::take(adapter, m_attachID);
    // Taken through a local of the stored type and assigned only when the take succeeds, so a
    // short record keeps the present flags.
    unsigned int optimizerFlags = m_optimizerFlags;
    if (kyGraphStream::take(adapter, optimizerFlags))
        m_optimizerFlags = optimizerFlags;
    kyLoaderTakeByte(adapter, m_useOptimizer);
    if (version >= kyLoaderVersionExclusive)
        kyLoaderTakeByte(adapter, m_exclusive);
    if (version >= kyLoaderVersionAccess) {
        kyLoaderTakeByte(adapter, m_loadOnAccess);
        kyGraphStream::take(adapter, m_accessTimeout);
    }
    if (version >= kyLoaderVersionPreload) {
        kyGraphStream::take(adapter, m_forceEnableMask);
        kyGraphStream::take(adapter, m_forceDisableMask);
        kyLoaderTakeByte(adapter, m_clearForceLocalInclude);
    }
    // The children came with the group record, so the loader counts as loaded and the stored
    // request is overruled by 1.
    if (m_preload) {
        request = 1;
        m_state = KY_DYNAMIC_LOADED;
    }
    // A loader that loads on access and has no preloaded children ignores the stored request here.
    if (!m_loadOnAccess || m_preload)
        setLoadState(request);
}

// Must agree with write for the same adapter. A null adapter counts as version 0 with the URL at
// full length, so the version-dependent fields are left out.
unsigned int kyDynamicLoader::getDataSize(kySerializeAdapter* adapter) const
{
    const unsigned int version = adapter ? adapter->getAdapterVersion() : 0;
    const bool withPreload = version >= kyLoaderVersionPreload;
    unsigned int size = (withPreload && m_preload) ? kyGroup::getDataSize(adapter) : kyNode::getDataSize(adapter);
    const std::string url = adapter ? kyLoaderStoredURL(getNodeURL(), adapter) : std::string(getNodeURL().getString());
    // The URL is counted as it will be stored, after shortening. A stored URL of 10 characters at
    // version 16 adds 10 + 43 + 10 + 1 + 9 = 73 bytes to the node or group record; at version 9 it
    // adds 10 + 43 + 1 = 54.
    size += static_cast<unsigned int>(url.size()) + 43u;
    // One byte for the preload flag ahead of the node record, nine for the two masks and the
    // include flag at the end.
    if (withPreload)
        size += 1u + 9u;
    if (version >= kyLoaderVersionExclusive)
        size += 1u;
    // One byte for the load-on-access flag and eight for the timeout.
    if (version >= kyLoaderVersionAccess)
        size += 9u;
    return size;
}
