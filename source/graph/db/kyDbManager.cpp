#include "kyDbManager.h"

#include "kyError.h"
#include "kyMessage.h"
#include "kyNode.h"
#include "kyNodeOptimizer.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterFile.h"
#include "implementation/kyGraphHold.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

/// Versions at or above this are chosen only by an exact request.
const unsigned int kDbManagerVersionBound = 999999;
/// The longest pause between two attempts of a retried open.
const unsigned int kDbManagerMaxRetryPauseMs = 320;

/// One registry entry: an extension as the manager spelled it, and the
/// manager (the entry holds one reference).
struct kyDbManagerEntry
{
    kyString extension;
    kyGraphHold<kyDbManager> manager;
};
typedef std::vector<kyDbManagerEntry> kyDbManagerTable;

/// The process-wide registry state; never destroyed, so managers released
/// while the process ends still find it.
///
/// The table is copied on every change and published whole: a load takes
/// the current table under a short lock and reads it without one, so loads
/// on many threads share it while registration (at start-up and shut-down)
/// never changes a table a load is reading.
struct kyDbManagerState
{
    std::mutex tableMutex;
    std::shared_ptr<const kyDbManagerTable> table = std::make_shared<const kyDbManagerTable>();
    /// Serialises registration so that no change of the table is lost.
    std::mutex changeMutex;

    /// Extensions already reported as unreadable.
    std::mutex reportedMutex;
    std::set<std::string> reported;

    /// The keep-retry switch, written and read through atomic_ref; the
    /// condition wakes retry pauses when it is cleared.
    bool keepRetry = true;
    std::mutex retryMutex;
    std::condition_variable retryChanged;
};

kyDbManagerState& dbManagerState()
{
    static kyDbManagerState* s_state = new kyDbManagerState();
    return *s_state;
}

std::shared_ptr<const kyDbManagerTable> dbManagerTable()
{
    kyDbManagerState& state = dbManagerState();
    std::lock_guard<std::mutex> guard(state.tableMutex);
    return state.table;
}

void dbManagerPublish(std::shared_ptr<const kyDbManagerTable> table)
{
    kyDbManagerState& state = dbManagerState();
    std::lock_guard<std::mutex> guard(state.tableMutex);
    state.table.swap(table);
    // The old table (and the references it holds) goes when its last reader
    // lets go, outside this lock.
}

bool dbManagerKeepRetry()
{
    return std::atomic_ref<bool>(dbManagerState().keepRetry).load(std::memory_order_acquire);
}

/// Waits ms milliseconds, or less when keep-retry is cleared meanwhile.
void dbManagerRetryPause(unsigned int ms)
{
    kyDbManagerState& state = dbManagerState();
    std::unique_lock<std::mutex> lock(state.retryMutex);
    state.retryChanged.wait_for(lock, std::chrono::milliseconds(ms), [] { return !dbManagerKeepRetry(); });
}

/// True the first time extension is met (and records it).
bool dbManagerFirstReport(const kyString& extension)
{
    kyDbManagerState& state = dbManagerState();
    std::lock_guard<std::mutex> guard(state.reportedMutex);
    return state.reported.insert(std::string(extension.getString(), extension.length())).second;
}

/// url as messages show it: a password in its user part becomes "***".
kyString dbManagerShownURL(const kyString& url)
{
    std::string text(url.getString(), url.length());
    const std::size_t scheme = text.find(':');
    if (scheme == std::string::npos)
        return url;
    std::size_t start = scheme + 1;
    if (text.compare(start, 2, "//") == 0)
        start += 2;
    const std::size_t end = std::min(text.find('/', start), text.find('?', start));
    const std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start)
        return url;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at)
        return url;
    text.replace(colon + 1, at - colon - 1, "***");
    return kyString(text.c_str());
}

/// The text of a manager's exception, translated in "TolvaneSDK": reported
/// at fatal level unless quiet (as it is: the text is not a format) and
/// stored as the adapter's error.
void dbManagerReportException(kySerializeAdapter* adapter, bool quiet, const char* format, const kyArgument& a1,
                              const kyArgument& a2 = kyArgument())
{
    const kyString text =
        kyString::formatString(kyMessage::translate(kyString("TolvaneSDK"), kyString(format)), a1, a2);
    if (!quiet)
        kyMessage::message(KY_MESSAGE_FATAL | KY_MESSAGE_NO_FORMAT | KY_MESSAGE_NO_TRANSLATION, text.getString());
    if (adapter)
        adapter->setError(text);
}

/// A node a manager handed over, deleted unless it is released to the
/// caller (or somebody else holds it).
class kyDbNodeKeep
{
public:
    explicit kyDbNodeKeep(kyNode* node) : m_node(node) {}
    kyDbNodeKeep(const kyDbNodeKeep&) = delete;
    kyDbNodeKeep& operator=(const kyDbNodeKeep&) = delete;
    ~kyDbNodeKeep() { reset(nullptr); }
    kyNode* get() const { return m_node; }
    void reset(kyNode* node)
    {
        if (m_node && m_node != node) {
            m_node->ref();
            m_node->unref();
        }
        m_node = node;
    }
    kyNode* release()
    {
        kyNode* node = m_node;
        m_node = nullptr;
        return node;
    }

private:
    kyNode* m_node;
};

/// Whether a loaded node is written to the model cache, by how its manager
/// was chosen.
enum kyDbCacheRule { KY_DB_CACHE_ANY, KY_DB_CACHE_NOT_KYD, KY_DB_CACHE_NOT_KYD_ZZD };

/// The walk over the managers of one extension by version: an exact match
/// decides alone, else candidates from the highest version below the bound
/// downwards. tryExact answers 0 (the scan ends: its result stands), or 1
/// (it threw: the scan goes on as if the versions differed, but the
/// manager is not asked as an exact match again); tryCandidate answers true
/// when the walk ends with success. Returns true when some manager decided.
template <class TryExact, class TryCandidate>
bool dbManagerChoose(const kyDbManagerTable& table, const kyString& extension, unsigned int version, bool& tried,
                     TryExact tryExact, TryCandidate tryCandidate)
{
    unsigned int bound = kDbManagerVersionBound;
    const kyDbManager* exactFailed = nullptr;
    tried = false;
    for (;;) {
        unsigned int best = 0;
        kyDbManager* candidate = nullptr;
        for (const kyDbManagerEntry& entry : table) {
            if (!(entry.extension == extension))
                continue;
            kyDbManager* manager = entry.manager.get();
            const unsigned int managerVersion = manager->getVersion(extension);
            if (managerVersion == version && manager != exactFailed) {
                tried = true;
                if (tryExact(manager) == 0)
                    return true;
                exactFailed = manager;
            }
            if (managerVersion < bound && managerVersion > best) {
                best = managerVersion;
                candidate = manager;
            }
        }
        if (!candidate)
            return false;
        tried = true;
        if (tryCandidate(candidate))
            return true;
        bound = best;
    }
}

/// Whether dbManagerChoose would try any manager of extension.
bool dbManagerHasChoice(const kyDbManagerTable& table, const kyString& extension, unsigned int version)
{
    for (const kyDbManagerEntry& entry : table) {
        if (!(entry.extension == extension))
            continue;
        const unsigned int managerVersion = entry.manager->getVersion(extension);
        if (managerVersion == version || (managerVersion > 0 && managerVersion < kDbManagerVersionBound))
            return true;
    }
    return false;
}

/// One static load: the adapter it opened, and each manager's turn on it.
class kyDbLoad
{
public:
    kyDbLoad(const kyString& url, unsigned long long flags, const kyString& password, kyReference* associatedData)
        : m_url(url), m_flags(flags), m_password(password), m_associatedData(associatedData),
          m_quiet((flags & KY_DB_FLAG_QUIET) != 0), m_used(false)
    {
    }

    /// Opens the URL, retrying connection errors when the flags ask for it.
    bool open()
    {
        kySerializeAdapterError error = KY_SERIALIZE_ADAPTER_ERROR_NONE;
        m_adapter = kySerializeAdapter::getURLAdapter(m_url, KY_SERIALIZE_INPUT, m_flags, m_password, nullptr, &error);
        unsigned int pause = 10;
        while (!m_adapter.get() &&
               (error == KY_SERIALIZE_ADAPTER_ERROR_NOT_CONNECTED || error == KY_SERIALIZE_ADAPTER_ERROR_TRANSFER) &&
               (m_flags & KY_DB_FLAG_RETRY_OPEN) && dbManagerKeepRetry()) {
            if (!m_quiet)
                kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "Retry Loading '%s'",
                                   dbManagerShownURL(m_url));
            // A pause that grows keeps a dead server from being flooded;
            // clearing keep-retry ends it at once.
            dbManagerRetryPause(pause);
            pause = std::min(pause * 2, kDbManagerMaxRetryPauseMs);
            if (!dbManagerKeepRetry())
                break;
            m_adapter =
                kySerializeAdapter::getURLAdapter(m_url, KY_SERIALIZE_INPUT, m_flags, m_password, nullptr, &error);
        }
        if (!m_adapter.get())
            return false;
        m_adapter->mergeAssociatedData(m_associatedData);
        return true;
    }

    kySerializeAdapter* adapter() const { return m_adapter.get(); }
    bool quiet() const { return m_quiet; }

    /// The adapter for the next manager, at the start of the stream: the
    /// first manager gets it as opened; a further one gets it rewound where
    /// it can seek, else the URL opened again (the error text carried over).
    /// Null when the stream cannot be had from its start again.
    kySerializeAdapter* fresh()
    {
        if (!m_used || !m_adapter.get())
            return m_adapter.get();
        kySerializeAdapter* adapter = m_adapter.get();
        if (adapter->canSeek() && adapter->seek(0, KY_ORIGIN_START) != ~0ull) {
            // Bytes the previous manager pushed back belong to the old position.
            adapter->kySerializeAdapter::flush();
            m_used = false;
            return adapter;
        }
        const bool hadError = adapter->hasError();
        const kyString error = adapter->getError();
        kyGraphHold<kySerializeAdapter> reopened(kySerializeAdapter::getURLAdapter(
            m_url, KY_SERIALIZE_INPUT, m_flags | KY_DB_FLAG_QUIET, m_password, nullptr, nullptr));
        if (!reopened.get())
            return nullptr;
        reopened->mergeAssociatedData(m_associatedData);
        if (hadError)
            reopened->setError(error);
        m_adapter = reopened;
        m_used = false;
        return m_adapter.get();
    }

    /// One manager's turn: its loadDB on a fresh stream, then the finishing
    /// steps. A kyBaseError or any other exception is reported and makes
    /// threw true; the node is null then.
    kyNode* attempt(kyDbManager* manager, kyDbCacheRule rule, const kyString& extension, bool& threw)
    {
        threw = false;
        kySerializeAdapter* adapter = fresh();
        if (!adapter)
            return nullptr;
        m_used = true;
        kyDbNodeKeep node(nullptr);
        try {
            node.reset(manager->loadDB(adapter));
            if (node.get())
                finish(node, rule, extension);
        } catch (const kyBaseError& error) {
            threw = true;
            dbManagerReportException(adapter, m_quiet, "Error (%s) when loading db %s", error.getErrorString(),
                                     dbManagerShownURL(m_url));
        } catch (...) {
            threw = true;
            dbManagerReportException(adapter, m_quiet, "Fatal Exception when loading db %s", dbManagerShownURL(m_url));
        }
        if (threw)
            return nullptr;
        return node.release();
    }

private:
    /// Optimizes the node when asked (its result replaces it) and writes it
    /// to the model cache when asked and the rule lets it.
    void finish(kyDbNodeKeep& node, kyDbCacheRule rule, const kyString& extension)
    {
        if (m_flags & KY_DB_FLAG_OPTIMIZE) {
            kyNodeOptimizer optimizer;
            kyNode* optimized = optimizer.optimize(node.get(), 0);
            if (optimized != node.get()) {
                // The loaded node goes unless the result holds it.
                if (optimized)
                    optimized->ref();
                node.reset(optimized);
                if (optimized)
                    optimized->unrefNoDelete();
            }
            if (!node.get())
                return;
        }
        if (!(m_flags & KY_DB_FLAG_CREATE_MODEL_CACHE))
            return;
        const bool kyd = extension == "kyd";
        const bool zzd = extension == "zzd";
        if ((rule == KY_DB_CACHE_NOT_KYD && kyd) || (rule == KY_DB_CACHE_NOT_KYD_ZZD && (kyd || zzd)))
            return;
        kyDbManager::createCachedModel(m_url, m_flags, node.get());
    }

    kyString m_url;
    unsigned long long m_flags;
    kyString m_password;
    kyReference* m_associatedData;
    bool m_quiet;
    /// Whether a manager has read from the current adapter.
    bool m_used;
    kyGraphHold<kySerializeAdapter> m_adapter;
};

bool dbManagerTrySave(kyDbManager* manager, kyNode* node, kySerializeAdapter* adapter, const kyString& url,
                      bool quiet, bool& threw)
{
    threw = false;
    try {
        if (!manager->saveDB(node, adapter))
            return false;
        // A file is complete only once closed: a failed final write or
        // replacement makes the save fail instead of reporting a lost file.
        if (adapter->isOfType(kySerializeAdapterFile::getClassType()))
            return static_cast<kySerializeAdapterFile*>(adapter)->close();
        return !adapter->hasError();
    } catch (const kyBaseError& error) {
        dbManagerReportException(adapter, quiet, "Error (%s) when saving db %s", error.getErrorString(),
                                 dbManagerShownURL(url));
    } catch (...) {
        dbManagerReportException(adapter, quiet, "Fatal Exception when saving db %s", dbManagerShownURL(url));
    }
    threw = true;
    return false;
}

/// After a save that failed (a writer gave up or threw part-way): a file
/// being replaced is dropped, so that the previous file stays as it was.
void dbManagerAbandon(kySerializeAdapter* adapter)
{
    if (adapter->isOfType(kySerializeAdapterFile::getClassType()))
        static_cast<kySerializeAdapterFile*>(adapter)->discard();
}

} // namespace

kyDbManager::~kyDbManager() = default;

// --- Virtual defaults ----------------------------------------------------------------

void kyDbManager::registerManager(const kyString& extension)
{
    kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "Registered '%s' DataBase Manager version %ld.",
                       extension, getVersion(extension));
}

kyNode* kyDbManager::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    const kyString extension = resolveExtension(adapter->getName());
    if (!extension.isEmpty())
        kyMessage::message(KY_MESSAGE_FATAL, "Load DataBase not yet implemented for '%s' DataBase Manager version %ld.",
                           extension, getVersion(extension));
    return nullptr;
}

bool kyDbManager::saveDB(kyNode* node, kySerializeAdapter* adapter)
{
    if (!node) {
        kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "Value of node is NIL in saveDB");
        return false;
    }
    if (!adapter)
        return false;
    const kyString extension = resolveExtension(adapter->getName());
    if (!extension.isEmpty())
        kyMessage::message(KY_MESSAGE_FATAL, "Save DataBase not yet implemented for '%s' DataBase Manager version %ld.",
                           extension, getVersion(extension));
    return false;
}

// --- Registry ------------------------------------------------------------------------

void kyDbManager::registerManager(kyDbManager* manager)
{
    if (!manager)
        return;
    const kyGraphHold<kyDbManager> hold(manager);
    std::string list(manager->getExtensions().getString());
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        std::string extension;
        if (colon == std::string::npos || colon == 0) {
            extension.swap(list);
        } else {
            extension = list.substr(0, colon);
            list.erase(0, colon + 1);
        }
        const kyString name(extension.c_str());
        {
            std::lock_guard<std::mutex> guard(dbManagerState().changeMutex);
            auto table = std::make_shared<kyDbManagerTable>(*dbManagerTable());
            table->push_back({name, hold});
            dbManagerPublish(std::move(table));
        }
        manager->registerManager(name);
    }
}

void kyDbManager::unregisterManager(kyDbManager* manager)
{
    std::lock_guard<std::mutex> guard(dbManagerState().changeMutex);
    auto table = std::make_shared<kyDbManagerTable>(*dbManagerTable());
    table->erase(std::remove_if(table->begin(), table->end(),
                                [manager](const kyDbManagerEntry& entry) { return entry.manager.get() == manager; }),
                 table->end());
    dbManagerPublish(std::move(table));
}

void kyDbManager::unregisterManagers()
{
    std::lock_guard<std::mutex> guard(dbManagerState().changeMutex);
    dbManagerPublish(std::make_shared<const kyDbManagerTable>());
}

kyString kyDbManager::getAllExtensions()
{
    kyString all;
    for (const kyDbManagerEntry& entry : *dbManagerTable())
        all = all + " *." + entry.extension;
    return all;
}

kyString kyDbManager::resolveExtension(const kyString& url)
{
    kyString name;
    kyString options;
    kySerializeAdapter::getURLBaseEncoding(url, nullptr, nullptr, &name, &options);
    const kyString fromName = name.rightOf(kyString("."), 1).toLower();
    const kyString option = kySerializeAdapter::getURLAttributeValue(kyString("format"), options, kyString());
    return fromName.isEmpty() || !option.isEmpty() ? option : fromName;
}

void kyDbManager::setKeepRetryLoading(const bool& keep)
{
    kyDbManagerState& state = dbManagerState();
    {
        std::lock_guard<std::mutex> guard(state.retryMutex);
        std::atomic_ref<bool>(state.keepRetry).store(keep, std::memory_order_release);
    }
    state.retryChanged.notify_all();
}

const bool& kyDbManager::getKeepRetryLoading()
{
    return dbManagerState().keepRetry;
}

// --- Loading and saving --------------------------------------------------------------

kyNode* kyDbManager::loadDB(const kyString& url, kyString extension, unsigned long long flags, unsigned int version,
                            const kyString& password, kyReference* associatedData, unsigned int* length)
{
    const bool quiet = (flags & KY_DB_FLAG_QUIET) != 0;
    if (url.isEmpty()) {
        if (!quiet)
            kyMessage::message(KY_MESSAGE_WARNING, "Empty 'loadDB' name");
        return nullptr;
    }
    kyDbLoad load(url, flags, password, associatedData);
    if (!load.open())
        return nullptr;
    if (length)
        *length = load.adapter()->length();
    if (extension.isEmpty())
        extension = resolveExtension(url);
    if ((flags & KY_DB_FLAG_USE_MODEL_CACHE) && !(extension == "kyd") && !(extension == "zzd")) {
        if (kyNode* cached = loadCachedModel(url, flags))
            return cached;
    }
    extension = load.adapter()->useExtension(extension);

    const std::shared_ptr<const kyDbManagerTable> table = dbManagerTable();
    bool threw = false;
    if (extension == "*") {
        for (const kyDbManagerEntry& entry : *table) {
            if (kyNode* node = load.attempt(entry.manager.get(), KY_DB_CACHE_ANY, extension, threw))
                return node;
        }
        return nullptr;
    }

    kyNode* result = nullptr;
    bool tried = false;
    const bool decided = dbManagerChoose(
        *table, extension, version, tried,
        [&](kyDbManager* manager) {
            result = load.attempt(manager, KY_DB_CACHE_NOT_KYD_ZZD, extension, threw);
            return threw ? 1 : 0;
        },
        [&](kyDbManager* manager) {
            result = load.attempt(manager, KY_DB_CACHE_NOT_KYD, extension, threw);
            return result != nullptr;
        });
    if (decided)
        return result;
    if (!tried && dbManagerFirstReport(extension) && !quiet)
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "No registered reader for '%s' DB format",
                           extension);
    kySerializeAdapter* adapter = load.adapter();
    if (adapter && adapter->hasError() && !quiet)
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "Adapter error:'%s' for '%s' DB format",
                           adapter->getError(), extension);
    return nullptr;
}

bool kyDbManager::saveDB(kyNode* node, const kyString& url, kyString extension, unsigned long long flags,
                         unsigned int version, const kyString& password)
{
    const bool quiet = (flags & KY_DB_FLAG_QUIET) != 0;
    if (extension.isEmpty())
        extension = resolveExtension(url);
    const std::shared_ptr<const kyDbManagerTable> table = dbManagerTable();
    // Opening a file for output replaces it: open only when a writer will
    // be asked, so that a save that cannot happen leaves the file alone.
    const bool anyWriter = extension.isEmpty() ? !table->empty() : dbManagerHasChoice(*table, extension, version);
    if (!anyWriter) {
        if (!extension.isEmpty())
            kyMessage::message(KY_MESSAGE_WARNING, "No registered writer for '%s' DB format", extension);
        return false;
    }
    // A file being replaced keeps its old contents until the new ones are all written.
    kyGraphHold<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_OUTPUT, flags | KY_ADAPTER_FLAG_REPLACE_WHOLE, password));
    if (!adapter.get())
        return false;
    extension = adapter->useExtension(extension);

    bool threw = false;
    if (extension.isEmpty()) {
        for (const kyDbManagerEntry& entry : *table) {
            if (dbManagerTrySave(entry.manager.get(), node, adapter.get(), url, quiet, threw))
                return true;
        }
        dbManagerAbandon(adapter.get());
        return false;
    }

    bool saved = false;
    bool tried = false;
    const bool decided = dbManagerChoose(
        *table, extension, version, tried,
        [&](kyDbManager* manager) {
            saved = dbManagerTrySave(manager, node, adapter.get(), url, quiet, threw);
            // An exact writer that throws ends the save: its result is false.
            return 0;
        },
        [&](kyDbManager* manager) {
            saved = dbManagerTrySave(manager, node, adapter.get(), url, quiet, threw);
            return saved;
        });
    if (!saved)
        dbManagerAbandon(adapter.get());
    if (decided)
        return saved;
    if (!tried)
        kyMessage::message(KY_MESSAGE_WARNING, "No registered writer for '%s' DB format", extension);
    return false;
}
