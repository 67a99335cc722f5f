#include "implementation/kyNetAdapterFactory.h"
#include "implementation/kyNetAdapterSupport.h"
#include "implementation/kySdkSender.h"
#include "kySerializeURLFactory.h"

#include "kyBodyGuard.h"
#include "kyCleanupReference.h"
#include "kyDynamicArray.h"
#include "kyMessage.h"
#include "kyRandom.h"
#include "kyRefDict.h"
#include "kySerializeAdapterCache.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeAdapterRandomAccess.h"
#include "kySerializeAdapterStdIO.h"
#include "kySerializeAdapterZIP.h"
#include "kyStringParser.h"
#include "kyThreadData.h"
#include "kyURL.h"

#include <cstdint>

KY_DEFINE_TYPE(kySerializeURLManagerInterface, kyReference);

namespace {

typedef kyRefDict<kyString, kySerializeURLManagerInterface> ManagerRegistry;

/// The process-wide registry of URL managers, keyed by scheme, filled at
/// library start-up and emptied at clean-up. Its lookups write the
/// dictionary's last-found entry, so concurrent factory calls take the lock
/// for each dictionary operation (never while a manager runs).
struct Registry
{
    ManagerRegistry managers{10, false};
    kyMutex lock;
};

Registry& urlRegistry()
{
    static Registry s_registry;
    return s_registry;
}

kyString normaliseScheme(const kyString& scheme)
{
    kyString key = scheme.toLower();
    if (!key.isLast(':'))
        key += ':';
    return key;
}

/// Reports a failure of the factory: a message unless quiet, the same text
/// (translated, formatted) into errorText, and the type into errorType (only
/// when still unset if onlyIfUnset).
void report(unsigned long long flags, kyString* errorText, kySerializeAdapterError* errorType, kyMessageLevel level,
            const char* format, kySerializeAdapterError type, bool onlyIfUnset,
            const kyArgument& a1 = kyArgument(), const kyArgument& a2 = kyArgument())
{
    if (!(flags & KY_ADAPTER_FLAG_QUIET))
        kyMessage::message(kySdkSender(), level, format, a1, a2);
    if (errorText)
        *errorText = kyString::formatString(kyMessage::translate(kySdkSender(), kyString(format)), a1, a2);
    if (errorType && (!onlyIfUnset || *errorType == KY_SERIALIZE_ADAPTER_ERROR_NONE))
        *errorType = type;
}

/// Matches text against a format of integer fields ("%l,%l") with the
/// system's format parser; the captured numbers go into values.
bool matchIntegers(const kyString& format, const kyString& text, long long* values, unsigned int count)
{
    unsigned char ok = 0;
    const kyArray<kyString> fields = parse(format, text, &ok, '.');
    if (!ok || fields.getSize() != count)
        return false;
    for (unsigned int i = 0; i < count; ++i)
        values[i] = fields.get(i).num();
    return true;
}

/// The GUID text of a braced name, resolved through the GUID dictionaries.
kyString resolveGuid(const kyString& text)
{
    return kyLookupGuidURL(text);
}

/// Releases an adapter the factory made and nobody references yet.
void discard(kySerializeAdapter* adapter)
{
    adapter->ref();
    adapter->unref();
}

/// Registers the built-in "dummy:" and "null:" managers at library load;
/// the clean-up of references unregisters and releases them.
struct BuiltInManagers
{
    kyCleanupReference dummy;
    kyCleanupReference null;

    BuiltInManagers() : dummy(nullptr, 0), null(nullptr, 0)
    {
        DummyURLManagerInterface* d = new DummyURLManagerInterface;
        kySerializeAdapter::registerURLManager(kyString("dummy:"), d);
        dummy = d;
        NullURLManagerInterface* n = new NullURLManagerInterface;
        kySerializeAdapter::registerURLManager(kyString("null:"), n);
        null = n;
    }
};

BuiltInManagers s_builtInManagers;

// ---------------------------------------------------------------------------
// Built-in schemes: one row per URL base. A row builds the adapter from the
// split URL, or reports its own syntax error and asks the factory to return
// null at once; a URL base without a row opens a file (the last row).

/// The split URL and the caller's arguments, as every row sees them.
struct SchemeRequest
{
    const kyString& url;
    const kyString& base;
    const kyString& path;
    const kyString& name;
    const kyString& attributes;
    kySerializeAction action;
    unsigned long long flags;
    const kyString& password;
    kyString* errorText;
    kySerializeAdapterError* errorType;
};

struct SchemeOutcome
{
    /// The new adapter, or null (the factory then reports that it could not
    /// create one, unless returnNow is set).
    kySerializeAdapter* adapter = nullptr;
    /// The row reported its own failure: the factory returns null at once.
    bool returnNow = false;
    /// The adapter belongs to somebody else ("adapt:"): never destroyed here.
    bool foreign = false;
};

typedef SchemeOutcome (*SchemeRow)(const SchemeRequest&);

SchemeOutcome failNow()
{
    SchemeOutcome outcome;
    outcome.returnNow = true;
    return outcome;
}

SchemeOutcome madeAdapter(kySerializeAdapter* adapter)
{
    SchemeOutcome outcome;
    outcome.adapter = adapter;
    return outcome;
}

bool appendOption(const SchemeRequest& r)
{
    return kySerializeAdapter::getURLAttributeValue(kyString("append"), r.attributes, kyString()).yesNo();
}

/// "file:": path + name, without the scheme. Of the caller's flags only the
/// whole-file replacement reaches the file.
SchemeOutcome fileRow(const SchemeRequest& r)
{
    return madeAdapter(new kySerializeAdapterFile(r.path + r.name, r.action, appendOption(r),
                                                  r.flags & KY_ADAPTER_FLAG_REPLACE_WHOLE));
}

/// "mem:address,length": a memory adapter over raw memory of this process.
SchemeOutcome memRow(const SchemeRequest& r)
{
    long long values[2];
    if (!matchIntegers(kyString("%l,%l"), r.name, values, 2)) {
        report(r.flags, r.errorText, r.errorType, 0x4000, "Wrong syntax in (mem:address,len) adapter arguments (%s)",
               KY_SERIALIZE_ADAPTER_ERROR_SYNTAX, false, r.name);
        return failNow();
    }
    return madeAdapter(new kySerializeAdapterMemory(reinterpret_cast<void*>(static_cast<std::uintptr_t>(values[0])),
                                                    static_cast<unsigned int>(values[1])));
}

/// "adapt:address": an existing adapter of this process.
SchemeOutcome adaptRow(const SchemeRequest& r)
{
    long long value;
    if (!matchIntegers(kyString("%l"), r.name, &value, 1)) {
        report(r.flags, r.errorText, r.errorType, 0x4000, "Wrong syntax in (adapt:address) adapter arguments (%s)",
               KY_SERIALIZE_ADAPTER_ERROR_SYNTAX, false, r.name);
        return failNow();
    }
    SchemeOutcome outcome = madeAdapter(reinterpret_cast<kySerializeAdapter*>(static_cast<std::uintptr_t>(value)));
    outcome.foreign = true;
    return outcome;
}

/// "cache:offset,length,URL": a window of the inner URL; a negative length
/// means the window starts with its own 32-bit length.
SchemeOutcome cacheRow(const SchemeRequest& r)
{
    unsigned int offset = 0;
    int length = 0;
    kyString inner;
    if (!kySerializeAdapterCache::parseCacheURL(r.path + r.name, offset, length, inner)) {
        report(r.flags, r.errorText, r.errorType, 0x4000,
               "Wrong syntax in (cache:offset,len,url) adapter arguments (%s)", KY_SERIALIZE_ADAPTER_ERROR_SYNTAX,
               false, r.name);
        return failNow();
    }
    return madeAdapter(new kySerializeAdapterCache(inner, offset, static_cast<unsigned int>(length), length < 0,
                                                   r.flags, r.password));
}

/// "rand:URL": a seekable copy of the inner URL, written back when changed.
/// Opened for reading and writing, the inner URL is read first (it may not
/// exist yet) and replaced by the copy at write-back: an inner file opened
/// for reading and writing would only append.
SchemeOutcome randRow(const SchemeRequest& r)
{
    const kyString inner = r.path + r.name;
    if (r.action == KY_SERIALIZE_INPUT_OUTPUT) {
        // Quiet: a missing inner URL is a new one. The name is taken as it
        // is, so that the file read is the file written back.
        kySerializeAdapter* source = kySerializeAdapter::getURLAdapter(
            inner, KY_SERIALIZE_INPUT, r.flags | KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_PATH_SEARCH, r.password);
        return madeAdapter(new kySerializeAdapterRandomAccess(source, inner, r.flags, r.password));
    }
    return madeAdapter(new kySerializeAdapterRandomAccess(
        kySerializeAdapter::getURLAdapter(inner, r.action, r.flags, r.password)));
}

/// "zip:{archive URL},item": one item of an archive, for reading only.
/// Opening the archive's URL for output would truncate it, so output is
/// refused before anything is opened.
SchemeOutcome zipRow(const SchemeRequest& r)
{
    if (r.action & KY_SERIALIZE_OUTPUT) {
        report(r.flags, r.errorText, r.errorType, 0x4000, "Can not open '%s' as output",
               KY_SERIALIZE_ADAPTER_ERROR_ACTION_NOT_SUPPORTED, false, kyNetMaskPassword(r.url));
        return failNow();
    }
    // The archive URL: between the last "{" and the next "}" of the path.
    const char* path = r.path.getString();
    const unsigned short length = r.path.length();
    unsigned short open = length;
    for (unsigned short i = 0; i < length; ++i)
        if (path[i] == '{')
            open = i;
    unsigned short close = open < length ? r.path.find('}', open) : length;
    const kyString archiveURL =
        open < length ? kyString(path + open + 1, static_cast<unsigned short>(close - open - 1)) : kyString();
    kyRefPointer<kySerializeAdapter> archive(
        kySerializeAdapter::getURLAdapter(archiveURL, r.action, r.flags, r.password));
    if (!archive.valid())
        return failNow(); // the inner call reported its own failure
    kySerializeAdapterZIP* zip = new kySerializeAdapterZIP(archive.get(), KY_SERIALIZE_INPUT);
    zip->setCurrentItem(r.name);
    return madeAdapter(zip);
}

/// "con:": the console of the process; the URL carries nothing for it.
SchemeOutcome consoleRow(const SchemeRequest&)
{
    return madeAdapter(new kySerializeAdapterStdIO());
}

/// "tcp:host:port" (a TCP connection), "udp:host:port" (datagrams) and
/// "http:[user:password@]host[:port]/path" (one GET): the network adapters,
/// which report a failed open themselves.
SchemeOutcome networkRow(const SchemeRequest& r)
{
    return madeAdapter(
        kyNewNetworkAdapter(r.base, r.url, r.action, r.flags, r.password, r.errorText, r.errorType));
}

/// "pipe:name[?options]": a pipe opened by name (see kyNewPipeAdapter); a
/// pipe that does not connect without "auto" is reported here.
SchemeOutcome pipeRow(const SchemeRequest& r)
{
    bool connectFailed = false;
    kySerializeAdapter* pipe = kyNewPipeAdapter(r.name, r.attributes, connectFailed);
    if (connectFailed) {
        report(r.flags, r.errorText, r.errorType, 0x4000, "Could not connect to pipe '%s'",
               KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED, false, r.name);
        return failNow();
    }
    return madeAdapter(pipe);
}

/// "psrv:name[?options]": a pipe server listening under the name.
SchemeOutcome pipeServerRow(const SchemeRequest& r)
{
    return madeAdapter(kyNewPipeServerAdapter(r.name, r.attributes));
}

/// Any other URL base, or none: a file named by the whole URL, so that a
/// drive letter stays in front.
SchemeOutcome otherRow(const SchemeRequest& r)
{
    return madeAdapter(new kySerializeAdapterFile(r.base + r.path + r.name, r.action, appendOption(r), r.flags));
}

/// The built-in scheme table. Schemes of later subsystems add their rows here.
const struct
{
    const char* base;
    SchemeRow row;
} s_schemeRows[] = {
    {"file:", fileRow},   {"mem:", memRow},   {"adapt:", adaptRow},
    {"cache:", cacheRow}, {"rand:", randRow}, {"zip:", zipRow},
    {"con:", consoleRow}, {"pipe:", pipeRow}, {"psrv:", pipeServerRow},
    {"tcp:", networkRow}, {"udp:", networkRow}, {"http:", networkRow},
};

SchemeRow findSchemeRow(const kyString& base)
{
    for (const auto& entry : s_schemeRows)
        if (base == entry.base)
            return entry.row;
    return otherRow;
}

} // namespace

// ---------------------------------------------------------------------------
// The registry

void kySerializeAdapter::registerURLManager(const kyString& scheme, kySerializeURLManagerInterface* manager)
{
    if (!manager)
        return;
    Registry& r = urlRegistry();
    kyBodyGuard guard(r.lock);
    r.managers.enter(normaliseScheme(scheme), manager);
}

void kySerializeAdapter::unregisterURLManager(const kyString& scheme, kySerializeURLManagerInterface* manager)
{
    if (!manager)
        return;
    Registry& r = urlRegistry();
    // Released after the lock: the registry's reference may be the last.
    kyRefPointer<kySerializeURLManagerInterface> keep(manager);
    kyBodyGuard guard(r.lock);
    r.managers.remove(normaliseScheme(scheme), manager);
}

kySerializeURLManagerInterface* kySerializeAdapter::getURLManager(const kyString& scheme,
                                                                  kySerializeURLManagerInterface* previous)
{
    Registry& r = urlRegistry();
    kyBodyGuard guard(r.lock);
    return r.managers.find(scheme, previous);
}

bool kySerializeAdapter::hasRegisteredURLManager(const kyString& scheme)
{
    Registry& r = urlRegistry();
    kyBodyGuard guard(r.lock);
    return r.managers.find(scheme) != nullptr;
}

// ---------------------------------------------------------------------------
// The factory

kySerializeAdapter* kySerializeAdapter::getURLAdapter(const kyString& givenURL, kySerializeAction action,
                                                      unsigned long long flags, const kyString& password,
                                                      kyString* errorText, kySerializeAdapterError* errorType)
{
    if (errorType)
        *errorType = KY_SERIALIZE_ADAPTER_ERROR_NONE;
    if (givenURL.isEmpty()) {
        report(flags, errorText, errorType, 0x4000, "Empty URL name in getAdapter", KY_SERIALIZE_ADAPTER_ERROR_SYNTAX,
               false);
        return nullptr;
    }

    kyString url = givenURL;
    if (kyIsBracedText(url)) {
        url = resolveGuid(url);
        if (url.isEmpty()) {
            report(flags, errorText, errorType, 0x4800, "Unknown GUID URL in getAdapter",
                   KY_SERIALIZE_ADAPTER_ERROR_UNKNOWN_GUID, false);
            return nullptr;
        }
    }

    kyString base, path, name, attributes;
    unsigned char syntaxOk = 1;
    getURLBaseEncoding(url, &base, &path, &name, &attributes, &syntaxOk);
    if (!syntaxOk) {
        report(flags, errorText, errorType, 0x4800, "Wrong syntax in URL or options '%s'",
               KY_SERIALIZE_ADAPTER_ERROR_SYNTAX, false, kyNetMaskPassword(url));
        return nullptr;
    }

    if (kyIsBracedText(name)) {
        name = resolveGuid(name);
        if (name.isEmpty()) {
            report(flags, errorText, errorType, 0x4800, "Unknown GUID URLName in getAdapter",
                   KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED, false);
            return nullptr;
        }
    }

    // URLs named by data must never reach raw memory of this process.
    if ((flags & KY_ADAPTER_FLAG_NO_RAW_ADDRESS) && (base == "mem:" || base == "adapt:")) {
        report(flags, errorText, errorType, 0x4000, "Raw address URL refused '%s'",
               KY_SERIALIZE_ADAPTER_ERROR_NOT_AUTHORIZED, false, kyNetMaskPassword(url));
        return nullptr;
    }

    kySerializeAdapter* adapter = nullptr;
    // An "adapt:" adapter belongs to somebody else: never destroyed here.
    bool foreign = false;

    if (kySerializeURLManagerInterface* manager = getURLManager(base)) {
        for (; manager && !adapter; manager = getURLManager(base, manager))
            adapter = manager->getURLAdapter(url, action, flags, password, errorText, errorType);
    } else {
        const SchemeRequest request{url,   base,  path,     name,      attributes,
                                    action, flags, password, errorText, errorType};
        const SchemeOutcome outcome = findSchemeRow(base)(request);
        if (outcome.returnNow)
            return nullptr;
        adapter = outcome.adapter;
        foreign = outcome.foreign;
    }

    if (adapter) {
        if (adapter->hasError()) {
            report(flags, errorText, errorType, 0x4000, "URL Adapter (%s) Error:%s", adapter->getErrorType(), true,
                   kyNetMaskPassword(url), adapter->getError());
            if (!foreign)
                discard(adapter);
            return nullptr;
        }
        adapter->setURLBase(base);
        adapter->setDefaultPath(path);
        adapter->setName(name);
        adapter->setPassword(password);
        adapter->setAttributes(attributes);
        adapter->setAdapterFlags(flags);
        return adapter;
    }

    report(flags, errorText, errorType, 0x4000, "Could not create URL Adapter '%s'",
           KY_SERIALIZE_ADAPTER_ERROR_NOT_CREATED, true, kyNetMaskPassword(url));
    return nullptr;
}

// ---------------------------------------------------------------------------
// Built-in managers

kySerializeAdapter* DummyURLManagerInterface::getURLAdapter(const kyString& url, kySerializeAction action,
                                                            unsigned long long flags, const kyString& /*password*/,
                                                            kyString* errorText, kySerializeAdapterError* errorType)
{
    if (action & KY_SERIALIZE_OUTPUT) {
        report(flags, errorText, errorType, 0x4000, "Can not open '%s' as output",
               KY_SERIALIZE_ADAPTER_ERROR_ACTION_NOT_SUPPORTED, false, kyNetMaskPassword(url));
        return nullptr;
    }
    long long value;
    if (!matchIntegers(kyString("dummy:%l"), url, &value, 1)) {
        if (!(flags & KY_ADAPTER_FLAG_QUIET))
            kyMessage::message(kySdkSender(), 0x4000, "Wrong syntax in (dummy:{size}) adapter arguments (%s)", url);
        if (errorText)
            *errorText = kyString::formatString(
                kyMessage::translate(kySdkSender(), kyString("Wrong syntax in (dummy:{size}) adapter arguments (%s)")),
                url);
        return nullptr;
    }
    const unsigned int count = static_cast<unsigned int>(value);
    kySerializeAdapterQueue* queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO, count);
    for (unsigned int i = 0; i < count; ++i)
        queue->write(static_cast<unsigned char>(kyRandomUInt32() & 0xff));
    return queue;
}

bool DummyURLManagerInterface::releaseRefs()
{
    kySerializeAdapter::unregisterURLManager(kyString("dummy:"), this);
    return true;
}

kySerializeAdapter* NullURLManagerInterface::getURLAdapter(const kyString& /*url*/, kySerializeAction /*action*/,
                                                           unsigned long long /*flags*/,
                                                           const kyString& /*password*/, kyString* /*errorText*/,
                                                           kySerializeAdapterError* /*errorType*/)
{
    return new kySerializeAdapterMemory(nullptr, 0);
}

bool NullURLManagerInterface::releaseRefs()
{
    kySerializeAdapter::unregisterURLManager(kyString("null:"), this);
    return true;
}

// ---------------------------------------------------------------------------
// Utilities

bool kyURLExist(const kyString& url)
{
    kyString base, path, name, attributes;
    kySerializeAdapter::getURLBaseEncoding(url, &base, &path, &name, &attributes);
    if (attributes.isEmpty())
        attributes = "exist=yes";
    else if (!kySerializeAdapter::getURLAttributeValue(kyString("exist"), attributes, kyString()).yesNo())
        attributes += "&exist=yes";
    const kyString query = kyString::formatString("%s%s%s?%s", base, path, name, attributes);
    kySerializeAdapter* adapter =
        kySerializeAdapter::getURLAdapter(query, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET, kyString());
    if (!adapter)
        return false;
    adapter->ref();
    adapter->unref();
    return true;
}

bool copyAdapters(const kyString& destination, const kyString& source, kyString* error)
{
    return copyAdapters(destination, source, error, 0, 0);
}

bool copyAdapters(const kyString& destination, const kyString& source, kyString* error,
                  unsigned long long destinationFlags, unsigned long long sourceFlags)
{
    kyRefPointer<kySerializeAdapter> in(
        kySerializeAdapter::getURLAdapter(source, KY_SERIALIZE_INPUT, sourceFlags, kyString(), error, nullptr));
    if (!in.valid()) {
        if (error && error->isEmpty())
            *error = kyString("Failed to open URL:") + source;
        return false;
    }
    kyRefPointer<kySerializeAdapter> out(kySerializeAdapter::getURLAdapter(
        destination, KY_SERIALIZE_OUTPUT, destinationFlags, kyString(), error, nullptr));
    if (!out.valid()) {
        if (error && error->isEmpty())
            *error = kyString("Failed to open URL:") + destination;
        return false;
    }
    if (!copyAdapters(out.get(), in.get(), error))
        return false;
    // The destination is this function's own: its buffered bytes must reach
    // the medium before success is reported.
    out->flush();
    if (out->hasError()) {
        if (error)
            *error = out->getError();
        return false;
    }
    return true;
}

bool copyAdapters(kySerializeAdapter* destination, kySerializeAdapter* source, kyString* error)
{
    if (!destination) {
        if (error)
            *error = kyString("No valid destination adapter");
        return false;
    }
    if (!source) {
        if (error)
            *error = kyString("No valid source adapter");
        return false;
    }
    // One scratch buffer per thread; blocks are cut at a bound so that a
    // source reporting a huge length does not make the copy allocate it all.
    static kyThreadData<kyDynamicArray<unsigned char>> s_scratch;
    const unsigned int maxBlock = 16u << 20;
    while (source->hasData(1) && !source->hasError() && !destination->hasError()) {
        unsigned int n = source->length();
        if (n == 0)
            n = 1; // a waiting stream: the block read waits for the next byte
        if (n > maxBlock)
            n = maxBlock;
        kyDynamicArray<unsigned char>& buffer = s_scratch.getData();
        if (buffer.getSize() < n)
            buffer.setSize(n);
        const unsigned int got = source->read(buffer.getData(), n);
        if (got == 0)
            break;
        destination->write(buffer.getData(), got);
    }
    if (source->hasError()) {
        if (error)
            *error = source->getError();
        return false;
    }
    if (destination->hasError()) {
        if (error)
            *error = destination->getError();
        return false;
    }
    return true;
}
