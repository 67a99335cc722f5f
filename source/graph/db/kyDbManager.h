#ifndef KYDBMANAGER_H
#define KYDBMANAGER_H

#include "kyDbFlags.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyReference.h"
#include "kyString.h"

class kySerializeAdapter;

/// A scene-file format, and the one entry point through which the system
/// loads and saves scenes by URL.
///
/// A format manager derives from this class, answers which extensions it
/// serves (getExtensions) and in which format version (getVersion), and
/// reads (loadDB) or writes (saveDB) one scene on an adapter that the static
/// loadDB and saveDB opened for it. Managers are entered in one process-wide
/// registry under each of their extensions, in registration order; several
/// managers may serve one extension, told apart by version.
///
/// Contract for subclasses: loadDB(adapter) reads one scene from the stream,
/// positioned at its start, and returns the root node (null when the data is
/// not its format or is broken); it may throw a kyBaseError, which the static
/// loadDB reports and stores as the adapter's error. getVersion must answer
/// the same each time it is asked during one load.
///
/// Failures of the static operations are messages and the adapter's error,
/// never exceptions; every adapter they open is released before they return.
class KYGRAPH_EXPORT kyDbManager : public kyReference
{
public:
    kyDbManager() = default;
    ~kyDbManager() override;

    /// Reads one scene from adapter. Here: null, and for an adapter whose
    /// name resolves to an extension the message "Load DataBase not yet
    /// implemented for '%s' DataBase Manager version %ld." (0x5000).
    virtual kyNode* loadDB(kySerializeAdapter* adapter);
    /// Writes the scene below node to adapter; true when written. Here:
    /// false; a null node gives "Value of node is NIL in saveDB" (0x2800), an
    /// adapter whose name resolves to an extension "Save DataBase not yet
    /// implemented for '%s' DataBase Manager version %ld." (0x5000).
    virtual bool saveDB(kyNode* node, kySerializeAdapter* adapter);
    /// The extensions served, separated by ":" ("kyl:xml").
    virtual kyString getExtensions() const = 0;
    /// The format version served for extension.
    virtual unsigned int getVersion(const kyString& extension) const = 0;

    /// Enters manager under each extension of getExtensions (split at ":";
    /// one reference per entry), calling manager->registerManager(extension)
    /// after each entry. Null does nothing.
    static void registerManager(kyDbManager* manager);
    /// Removes every entry of manager (releasing their references).
    static void unregisterManager(kyDbManager* manager);
    /// Empties the registry. The extensions already reported as unreadable
    /// stay reported.
    static void unregisterManagers();
    /// " *.<extension>" for every entry, in registry order; empty when none.
    static kyString getAllExtensions();

    /// Loads the scene at url. An empty extension is taken from the URL's
    /// name (the text after its last ".", in lower case), where a non-empty
    /// "format" option wins; a given extension is used as it is; the opened
    /// adapter has the last word (useExtension). "*" tries every registry
    /// entry. Otherwise the managers of the extension are chosen by version:
    /// an exact match decides alone; else the highest version below 999999
    /// is tried, then the next lower one while each answers null. Every
    /// further manager reads the stream from its start (rewound, or the URL
    /// opened again). password goes to the URL factory, associatedData to
    /// the adapter, and length (when given) receives the stream's length.
    /// With KY_DB_FLAG_RETRY_OPEN, an open that fails with a connection error
    /// is tried again, after a pause growing to 320 ms, until it opens, fails
    /// otherwise or keep-retry is cleared. Messages: "Empty 'loadDB' name"
    /// (0x4000), "Retry Loading '%s'" (0x4800), "No registered reader for
    /// '%s' DB format" (0x4800, once per extension and process, recorded
    /// also when quiet), "Adapter error:'%s' for '%s' DB format" (0x4800), and
    /// for a manager that throws "Error (%s) when loading db %s" or "Fatal
    /// Exception when loading db %s" (0x5000, translated in "TolvaneSDK"); all
    /// silenced by KY_DB_FLAG_QUIET. Null when nothing was loaded.
    static kyNode* loadDB(const kyString& url, kyString extension, unsigned long long flags, unsigned int version,
                          const kyString& password, kyReference* associatedData = nullptr,
                          unsigned int* length = nullptr);
    /// Writes the scene below node to url, the writer chosen like loadDB's
    /// reader; an empty extension that the URL does not resolve tries every
    /// manager in registry order. The URL is opened only when a writer is
    /// registered for the extension, and a file is replaced only after a
    /// whole write, so a save that cannot happen leaves it untouched. Without
    /// a writer: "No registered writer for '%s' DB format" (0x4000, also when
    /// quiet) and false. Exceptions as loadDB's, with "saving".
    static bool saveDB(kyNode* node, const kyString& url, kyString extension, unsigned long long flags,
                       unsigned int version, const kyString& password);

    /// The keep-retry switch (initially true): clearing it ends every retry
    /// loop of loadDB at once.
    static void setKeepRetryLoading(const bool& keep);
    static const bool& getKeepRetryLoading();

    /// The model cache: kyd copies of loaded scenes in the folder named by
    /// the key TOLVANE_CACHE_PATH (read on every call; without one the cache
    /// is off). Writes node as the cached copy of url, unless an entry exists
    /// or the source cannot be opened or is empty; true when a new entry was
    /// written. The entry is written beside its place and moved there whole.
    static bool createCachedModel(const kyString& url, unsigned long long flags, kyNode* node);
    /// The cached copy of url (read quietly with the "kyd" reader), or null.
    static kyNode* loadCachedModel(const kyString& url, unsigned long long flags);
    /// The entry's file name: "<folder>/<url length>_<url wrapHash>_<url
    /// hash>_<source length>_<flags>", all decimal, the flags without quiet,
    /// no-progress and the two cache bits.
    static kyString getCachedModelName(const kyString& folder, const kyString& url, unsigned int sourceLength,
                                       unsigned long long flags);

    /// The extension resolved from url: its name's text after the last "."
    /// in lower case (empty without a "."), replaced by a non-empty "format"
    /// option, or that option alone when the name gives none.
    static kyString resolveExtension(const kyString& url);

protected:
    /// Called once per extension right after the manager was entered. Here:
    /// "Registered '%s' DataBase Manager version %ld." (0x2800).
    virtual void registerManager(const kyString& extension);
};

#endif
