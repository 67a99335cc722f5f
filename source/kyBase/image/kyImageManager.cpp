/*
 * Finds the format manager that can read or write an image at a URL, and keeps loaded images in a
 * process-wide cache under their bare file name. A load looks in the cache, opens a serialize
 * adapter, settles the format, tries managers by version and caches the result. When the file
 * cannot be opened or no reader is registered, it calls itself again for a copy in another format.
 * Saving takes a similar route without the cache or the copies. An exception thrown by a manager's
 * load or save becomes a message and the adapter's error text, and then counts as a plain failure.
 */
#include "kyImageManager.h"

#include "kyBodyGuard.h"
#include "kyDirectory.h"
#include "kyError.h"
#include "kyImage.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"
#include "implementation/kySdkSender.h"
#include "kySerializeAdapter.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

/// Versions at or above this are taken only by an exact request.
const unsigned int kImageManagerVersionBound = 999999;

/// One registry entry: an extension and a manager (referenced by the entry).
struct kyImageManagerEntry
{
    kyString extension;
    kyImageManager* manager;
};

/// The process-wide state of image loading. Never destroyed, so images and
/// managers released during unload still find it.
struct kyImageManagerState
{
    /// Registration order; entries of one extension are met in that order.
    std::vector<kyImageManagerEntry> registry;
    /// Bare file name -> image; each entry holds one reference.
    kyRefDict<kyString, kyImage> cache;
    // Held for lookups and changes of the cache only, so two threads may load the same file at the
    // same time; imageManagerCache settles which image is kept.
    kyMutex cacheMutex;
    /// Formats whose missing reader was already reported.
    std::set<std::string> warnedFormats;
    // Guards warnedFormats alone, so reporting a missing reader never waits for the cache.
    std::mutex warnedMutex;
};

kyImageManagerState& imageManagerState()
{
    // A function-local static is built on first use, and C++ makes that step thread-safe. Managers
    // may therefore register from static initialisers of other units, whatever order those run in.
    static kyImageManagerState* s_state = new kyImageManagerState();
    return *s_state;
}

std::string imageManagerStd(const kyString& text)
{
    // The length is passed along so that the copy does not stop at an embedded zero byte.
    return std::string(text.getString(), text.length());
}

kyString imageManagerKy(const std::string& text)
{
    // The length parameter is 16 bits wide, so longer text is cut to 65,535 bytes. Without the
    // limit the cast would wrap, and a text of 65,537 bytes would come out with length 1.
    return kyString(text.c_str(), static_cast<unsigned short>(text.size() > 0xFFFF ? 0xFFFF : text.size()));
}

/// The cache key of url: its resolved file name cut to the text after the
/// last "/" and then after the last "\".
kyString imageManagerCacheKey(const kyString& url)
{
    // Both separators are handled in turn, so mixed paths work: "C:\tex/wood\oak.png" becomes
    // "wood\oak.png" and then "oak.png". Since directories are dropped, "a/oak.png" and
    // "b/oak.png" share one cache entry.
    std::string name = imageManagerStd(kyDirectory::getExtendedFileName(url));
    std::string::size_type cut = name.rfind('/');
    if (cut != std::string::npos)
        name.erase(0, cut + 1);
    cut = name.rfind('\\');
    if (cut != std::string::npos)
        name.erase(0, cut + 1);
    return imageManagerKy(name);
}

/// True the first time format is met (and records it).
bool imageManagerFirstWarning(const kyString& format)
{
    kyImageManagerState& state = imageManagerState();
    std::lock_guard<std::mutex> guard(state.warnedMutex);
    // Test and insertion are one call under the lock, so of two threads meeting the same new
    // format just one gets true.
    return state.warnedFormats.insert(imageManagerStd(format)).second;
}

void imageManagerCache(const kyString& key, kyImage* image, unsigned long long flags)
{
    if (flags & KY_IMAGE_LOAD_NO_CACHE)
        return;
    kyImageManagerState& state = imageManagerState();
    kyBodyGuard guard(state.cacheMutex);
    // The first image entered under a key stays. If two threads miss the cache and both load the
    // file, the later one still returns its own image to its caller, but that image is not cached.
    if (!state.cache.find(key))
        state.cache.enter(key, image);
}

/// Reports an exception of a manager (unless quiet) and makes the text the
/// adapter's error.
void imageManagerReportException(kySerializeAdapter* adapter, bool quiet, const char* format,
                                 const kyArgument& a1, const kyArgument& a2 = kyArgument())
{
    // Formatted even when quiet, because the adapter receives the error text in either case.
    const kyString text = kyString::formatString(kySdkTranslated(format), a1, a2);
    if (!quiet)
        kyMessage::message(kySdkSender(), KY_MESSAGE_FATAL, format, a1, a2);
    adapter->setError(text);
}

// Runs one manager and turns an exception into null, so the version scan treats a throwing reader
// like one that could not read the data and can go on to the next. The reason stays behind in the
// adapter's error.
kyImage* imageManagerTryLoad(kyImageManager* manager, kySerializeAdapter* adapter, const kyString& url, bool quiet)
{
    try {
        return manager->loadImage(adapter);
    } catch (const kyBaseError& error) {
        const kyString what = error.getErrorString();
        imageManagerReportException(adapter, quiet, "Error (%s) when loading image %s", what, url);
    } catch (...) {
        imageManagerReportException(adapter, quiet, "Fatal Exception when loading image %s", url);
    }
    return nullptr;
}

// The saving counterpart of imageManagerTryLoad: an exception becomes false and leaves its text in
// the adapter.
bool imageManagerTrySave(kyImageManager* manager, kyImage* image, kySerializeAdapter* adapter, const kyString& url,
                         bool quiet)
{
    try {
        return manager->saveImage(image, adapter);
    } catch (const kyBaseError& error) {
        const kyString what = error.getErrorString();
        imageManagerReportException(adapter, quiet, "Error (%s) when saving image %s", what, url);
    } catch (...) {
        imageManagerReportException(adapter, quiet, "Fatal Exception when saving image %s", url);
    }
    return false;
}

/// The selection scan over the managers of format. Exact version matches
/// decide at once through exact(); otherwise candidates are handed to
/// candidate() from the highest version downwards until it answers true.
/// Answers 1 when an exact match decided, 2 when a candidate succeeded, 0
/// when the scan ended; tried tells whether any manager was tried.
template <class Exact, class Candidate, class Eligible>
int imageManagerSelect(const kyString& format, unsigned int version, bool& tried, Eligible eligible, Exact exact,
                       Candidate candidate)
{
    const std::vector<kyImageManagerEntry>& registry = imageManagerState().registry;
    // Falls with each round. With managers of versions 300, 200 and 200 and a request for 0, the
    // first round picks 300, the second the earlier registered 200, and the third finds nothing
    // below 200 and ends the scan.
    unsigned int bound = kImageManagerVersionBound;
    tried = false;
    for (;;) {
        // Starting from 0 means a manager of version 0 is never a candidate; it is taken only when
        // version 0 is requested, which is the default of loadImage and saveImage.
        unsigned int best = 0;
        kyImageManager* chosen = nullptr;
        for (std::size_t i = 0; i < registry.size(); ++i) {
            if (!(registry[i].extension == format))
                continue;
            kyImageManager* manager = registry[i].manager;
            if (!eligible(manager))
                continue;
            const unsigned int managerVersion = manager->getVersion(format);
            // Candidates run only after a full pass over the registry, so an exact match wins
            // wherever it stands. With versions 300 and 200 and a request for 200, the manager of
            // version 300 is passed over and never tried.
            if (managerVersion == version) {
                tried = true;
                exact(manager);
                return 1;
            }
            // Both comparisons are strict. The one against best keeps the first registered of
            // equal versions, and the one against bound excludes versions already tried, so that
            // the outer loop must end.
            if (managerVersion < bound && managerVersion > best) {
                best = managerVersion;
                chosen = manager;
            }
        }
        if (!chosen)
            return 0;
        tried = true;
        if (candidate(chosen))
            return 2;
        bound = best;
    }
}

/// The next converted copy after format: its URL and format; false at the
/// end of the chain. The stem is cut at a "." of the file-name part only
/// (directories may hold dots); a name without one keeps the whole URL up
/// to its options.
bool imageManagerNextCopy(const kyString& url, const kyString& format, kyString& nextURL, kyString& nextFormat)
{
    // Other formats lead to dds, dds to png, png to bmp, and bmp ends the chain. The comparison is
    // case-sensitive, so "BMP" counts as another format and leads to dds.
    const std::string current = imageManagerStd(format);
    const char* extension;
    if (current == "bmp")
        return false;
    if (current == "dds")
        extension = "png";
    else if (current == "png")
        extension = "bmp";
    else
        extension = "dds";
    // For "maps.v2/wall.tga?x=1" the name starts at "wall", the options go first, then ".tga", and
    // the result for dds is "maps.v2/wall.dds". For "maps.v2/wall" the last dot lies before the
    // name and is left alone; cutting there would reduce the path to "maps".
    std::string stem = imageManagerStd(url);
    std::string::size_type nameStart = stem.find_last_of("/\\");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    const std::string::size_type options = stem.find('?', nameStart);
    if (options != std::string::npos)
        stem.erase(options);
    const std::string::size_type dot = stem.rfind('.');
    if (dot != std::string::npos && dot >= nameStart)
        stem.erase(dot);
    nextURL = imageManagerKy(stem + "." + extension);
    nextFormat = kyString(extension);
    return true;
}

// Recurses through the public loadImage with the next format given explicitly, so each copy gets
// its own cache lookup, adapter and manager selection. A missing "wall.tga" leads to attempts at
// wall.dds, wall.png and wall.bmp, as long as the adapter leaves the format unchanged.
kyImage* imageManagerConvertedCopy(const kyString& url, const kyString& format, unsigned long long flags,
                                   unsigned int version, const kyString& password, kyReference* associatedData)
{
    kyString nextURL;
    kyString nextFormat;
    if (!imageManagerNextCopy(url, format, nextURL, nextFormat))
        return nullptr;
    if (!(flags & KY_IMAGE_LOAD_QUIET))
        kyMessage::message(kySdkSender(), 0x4800, "Looking for converted image (%s)", nextURL);
    return kyImageManager::loadImage(nextURL, nextFormat, flags, version, password, associatedData);
}

} // namespace

kyImageManager::~kyImageManager() = default;

kyString kyImageManager::deriveFormat(const kyString& url)
{
    kyString name;
    kyString options;
    kySerializeAdapter::getURLBaseEncoding(url, nullptr, nullptr, &name, &options);
    const std::string file = imageManagerStd(name);
    std::string derived;
    // The text after the last dot counts, so "a.tar.gz" gives "gz". A name without a dot, or
    // ending in one, leaves derived empty and the option decides.
    const std::string::size_type dot = file.rfind('.');
    if (dot != std::string::npos) {
        derived = file.substr(dot + 1);
        // Folds ASCII letters only, independent of the locale; bytes of multi-byte characters pass
        // unchanged.
        for (char& c : derived)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
    }
    const kyString option = kySerializeAdapter::getURLAttributeValue(kyString("format"), options, kyString());
    // A derived extension gives way to a non-empty option; without one the
    // option is taken whatever it holds. The option is used as written.
    if (derived.empty() || !option.isEmpty())
        return option;
    return imageManagerKy(derived);
}

kyImage* kyImageManager::loadImage(const kyString& url, kyString format, unsigned long long flags,
                                   unsigned int version, const kyString& password, kyReference* associatedData)
{
    const bool quiet = (flags & KY_IMAGE_LOAD_QUIET) != 0;
    if (url.isEmpty() || url.getString()[0] == 0) {
        if (!quiet)
            kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Empty 'loadImage' name");
        return nullptr;
    }
    if (format.isEmpty())
        format = deriveFormat(url);

    // The key resolves the name against the search paths: only worth it
    // when the cache plays a part.
    const kyString key = (flags & KY_IMAGE_LOAD_NO_CACHE) ? kyString() : imageManagerCacheKey(url);
    if (!(flags & KY_IMAGE_LOAD_NO_CACHE)) {
        kyImageManagerState& state = imageManagerState();
        kyBodyGuard guard(state.cacheMutex);
        // A hit depends on the file name alone: format, version and password play no part, and no
        // adapter is opened. The lock ends with this block, before the slow work of opening and
        // reading.
        if (kyImage* cached = state.cache.find(key))
            return cached;
    }

    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, flags, password));
    // Without an adapter there is nothing to read, so converted copies are the remaining chance.
    // The caller's version, password and associated data go along with the search.
    if (!adapter.get()) {
        if (flags & KY_IMAGE_LOAD_NO_CONVERTED_COPY)
            return nullptr;
        return imageManagerConvertedCopy(url, format, flags, version, password, associatedData);
    }
    adapter->mergeAssociatedData(associatedData);
    // The adapter has the last word on the format; selection, messages and the search for copies
    // below use its answer.
    format = adapter->useExtension(format);

    // "*" tries the managers in registration order, whatever their extension or version, until one
    // gives an image. A manager entered under two extensions can be asked twice, and a failure
    // here does not lead to converted copies.
    if (format == kyString("*")) {
        const std::vector<kyImageManagerEntry> entries = imageManagerState().registry;
        for (const kyImageManagerEntry& entry : entries) {
            if (kyImage* image = imageManagerTryLoad(entry.manager, adapter.get(), url, quiet)) {
                imageManagerCache(key, image, flags);
                return image;
            }
        }
        return nullptr;
    }

    kyImage* result = nullptr;
    bool tried = false;
    // The return code is not needed: the callbacks store the image in result, and tried tells a
    // failed read from a format without managers.
    imageManagerSelect(
        format, version, tried, [](kyImageManager*) { return true; },
        [&](kyImageManager* manager) {
            result = imageManagerTryLoad(manager, adapter.get(), url, quiet);
            if (result)
                imageManagerCache(key, result, flags);
        },
        [&](kyImageManager* manager) {
            result = imageManagerTryLoad(manager, adapter.get(), url, quiet);
            if (result)
                imageManagerCache(key, result, flags);
            return result != nullptr;
        });
    // Once a reader was tried its answer is final, even when null. Converted copies are not sought
    // for a file that was opened but could not be read.
    if (result || tried) {
        if (!result && adapter->hasError() && !quiet)
            kyMessage::message(kySdkSender(), 0x4800, "Adapter error:'%s' for '%s' DB format", adapter->getError(),
                               format);
        return result;
    }

    // The format is recorded before quiet is looked at, so a quiet load also uses up the one
    // report for its format.
    if (imageManagerFirstWarning(format) && !quiet)
        kyMessage::message(kySdkSender(), 0x4800, "No registered reader for '%s' image format", format);
    // Here the copy is sought with version 0, no password and no associated data, so a version
    // requested for the original format does not bind the reader of the copy.
    if (!(flags & KY_IMAGE_LOAD_NO_CONVERTED_COPY))
        return imageManagerConvertedCopy(url, format, flags, 0, kyString(), nullptr);
    if (adapter->hasError() && !quiet)
        kyMessage::message(kySdkSender(), 0x4800, "Adapter error:'%s' for '%s' DB format", adapter->getError(), format);
    return nullptr;
}

bool kyImageManager::saveImage(kyImage* image, const kyString& url, kyString format, unsigned long long flags,
                               unsigned int version, const kyString& password)
{
    const bool quiet = (flags & KY_IMAGE_LOAD_QUIET) != 0;
    // A file being replaced keeps its old contents until the new ones are all written.
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_OUTPUT, flags | KY_ADAPTER_FLAG_REPLACE_WHOLE, password));
    if (!adapter.get())
        return false;
    if (format.isEmpty())
        format = deriveFormat(url);
    format = adapter->useExtension(format);

    // With no format at all, managers are tried in registration order until one reports success;
    // canSave is not asked on this path.
    if (format.isEmpty()) {
        const std::vector<kyImageManagerEntry> entries = imageManagerState().registry;
        for (const kyImageManagerEntry& entry : entries)
            if (imageManagerTrySave(entry.manager, image, adapter.get(), url, quiet))
                return true;
        return false;
    }

    bool saved = false;
    bool tried = false;
    // Managers that cannot save are filtered out before their version is compared. A format with
    // readers only therefore leaves tried false and gets the warning below, even if a reader has
    // exactly the requested version.
    imageManagerSelect(
        format, version, tried, [](kyImageManager* manager) { return manager->canSave(); },
        [&](kyImageManager* manager) { saved = imageManagerTrySave(manager, image, adapter.get(), url, quiet); },
        [&](kyImageManager* manager) {
            saved = imageManagerTrySave(manager, image, adapter.get(), url, quiet);
            return saved;
        });
    if (!tried)
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "No registered writer for '%s' image format", format);
    return saved;
}

void kyImageManager::registerManager(kyImageManager* manager)
{
    if (!manager)
        return;
    // Hold the manager while its hooks run: a new manager has no reference yet.
    kyRefPointer<kyImageManager> hold(manager);
    std::string rest = imageManagerStd(manager->getExtensions());
    std::vector<kyString> extensions;
    for (;;) {
        const std::string::size_type colon = rest.find(':');
        // A missing colon ends the split with the remaining text as the last extension, so
        // "png:jpg" gives "png" and "jpg". An empty list still gives one entry with an empty
        // extension, and text starting with a colon is entered whole.
        if (colon == std::string::npos || colon == 0) {
            extensions.push_back(imageManagerKy(rest));
            break;
        }
        extensions.push_back(imageManagerKy(rest.substr(0, colon)));
        rest.erase(0, colon + 1);
    }
    for (const kyString& extension : extensions) {
        // One reference for each entry, matched by one unref for each entry in unregisterManager
        // and unregisterManagers. Keep these in step, or managers leak or are deleted while still
        // registered.
        manager->ref();
        imageManagerState().registry.push_back({extension, manager});
        // The hook runs after its entry is in place, so it can already find the manager in the
        // registry under this extension.
        manager->registerManager(extension);
    }
}

void kyImageManager::unregisterManager(kyImageManager* manager)
{
    std::vector<kyImageManagerEntry>& registry = imageManagerState().registry;
    std::vector<kyImageManager*> released;
    for (std::size_t i = 0; i < registry.size();) {
        if (registry[i].manager == manager) {
            // The manager is noted once per entry, so the loop at the end gives back exactly as
            // many references as the removed entries held. The index stays put after an erase
            // because the next entry moves into this position.
            released.push_back(manager);
            registry.erase(registry.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    // Released after the registry is consistent: the last release deletes.
    for (kyImageManager* item : released)
        item->unref();
}

void kyImageManager::unregisterManagers()
{
    std::vector<kyImageManagerEntry> entries;
    // Emptying the registry before the first unref means that a manager's destructor, if it looks
    // there, finds no entries with released managers.
    entries.swap(imageManagerState().registry);
    for (const kyImageManagerEntry& entry : entries)
        entry.manager->unref();
}

kyString kyImageManager::getAllExtensions()
{
    std::string all;
    // Entries for png and jpg give " *.png *.jpg", with a leading space. An extension shared by
    // two managers appears twice.
    for (const kyImageManagerEntry& entry : imageManagerState().registry)
        all += " *." + imageManagerStd(entry.extension);
    return imageManagerKy(all);
}

kyImageManager* kyImageManager::getImageManager(const kyString& extension, unsigned int version) const
{
    for (const kyImageManagerEntry& entry : imageManagerState().registry) {
        if (!(entry.extension == extension))
            continue;
        // Here 0 means any version and registration order decides, whereas the selection for
        // loading and saving treats 0 as a version to match and otherwise prefers the highest. The
        // manager returned may thus differ from the one a load would use.
        if (version == 0 || entry.manager->getVersion(extension) == version)
            return entry.manager;
    }
    return nullptr;
}

void kyImageManager::clearCachedImages(bool onlyUnused)
{
    kyImageManagerState& state = imageManagerState();
    kyBodyGuard guard(state.cacheMutex);
    if (!onlyUnused) {
        // Drops the cache's references only; images that are also referenced elsewhere live on.
        state.cache.clear();
        return;
    }
    // Entries are collected first and removed after the walk, so the dictionary does not change
    // under its iterator.
    std::vector<std::pair<kyString, kyImage*>> unused;
    kyDictIterator<kyString, kyImage> it(state.cache);
    while (kyDictEntry<kyString, kyImage>* entry = it.next())
        if (entry->m_item && entry->m_item->getRef() == 1)
            unused.emplace_back(entry->m_key, entry->m_item);
    for (const auto& item : unused)
        state.cache.remove(item.first, item.second);
}

void kyImageManager::updateCachedImage(kyImage* oldImage, kyImage* newImage)
{
    if (!oldImage)
        return;
    kyImageManagerState& state = imageManagerState();
    kyBodyGuard guard(state.cacheMutex);
    kyString key;
    bool found = false;
    kyDictIterator<kyString, kyImage> it(state.cache);
    while (kyDictEntry<kyString, kyImage>* entry = it.next()) {
        // Compared by pointer, not by content or name, and the search stops at the first entry
        // found.
        if (entry->m_item == oldImage) {
            key = entry->m_key;
            found = true;
            break;
        }
    }
    if (!found)
        return;
    // The new image is entered first, so that replacing an image by itself
    // never drops its last reference on the way.
    if (newImage)
        state.cache.enter(key, newImage);
    // The image is passed along with the key because the new image was entered under the same key;
    // the pair names the entry that has to go.
    state.cache.remove(key, oldImage);
}

kyImage* kyImageManager::findCachedImage(const kyString& url)
{
    // Computed before locking, so resolving the name does not hold up other users of the cache.
    const kyString key = imageManagerCacheKey(url);
    kyImageManagerState& state = imageManagerState();
    kyBodyGuard guard(state.cacheMutex);
    return state.cache.find(key);
}

void kyImageManager::registerImageFactoryObjects()
{
    kyObject::registerFactoryObject(new kyImage(kyString()));
}

kyImage* kyImageManager::loadImage(kySerializeAdapter* adapter)
{
    // A null adapter, or a name that yields no format, ends in a silent null. In a version scan
    // that null sends the search on to the next lower version, unless this manager was the exact
    // match.
    const kyString format = adapter ? deriveFormat(adapter->getName()) : kyString();
    if (!format.isEmpty())
        kyMessage::message(kySdkSender(), KY_MESSAGE_FATAL,
                           "Load Image not yet implemented for '%s' Image Manager version %ld.", format,
                           static_cast<long long>(getVersion(format)));
    return nullptr;
}

bool kyImageManager::saveImage(kyImage* /*image*/, kySerializeAdapter* adapter)
{
    // Works like the loading default: false lets the scan go on to a lower version, while an exact
    // match ends with it.
    const kyString format = adapter ? deriveFormat(adapter->getName()) : kyString();
    if (!format.isEmpty())
        kyMessage::message(kySdkSender(), KY_MESSAGE_FATAL,
                           "Save Image not yet implemented for '%s' Image Manager version %ld.", format,
                           static_cast<long long>(getVersion(format)));
    return false;
}

void kyImageManager::registerManager(const kyString& extension)
{
    // Only reports. The entry already exists when this runs, so an override that does not call the
    // base loses nothing but the message.
    kyMessage::message(kySdkSender(), 0x2800, "Registered '%s' Image Manager version %ld.", extension,
                       static_cast<long long>(getVersion(extension)));
}
