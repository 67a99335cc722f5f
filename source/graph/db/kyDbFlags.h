#ifndef KYDBFLAGS_H
#define KYDBFLAGS_H

/// The bits of the 64-bit database flag word that travels with every load
/// and save (kyDbManager::loadDB, saveDB). The opened adapter keeps the word
/// as its adapter flags, so readers and adapters test their own bits there;
/// the bits below are those the registry, the model cache, the loaders and
/// the optimizer share.
enum : unsigned long long {
    /// No messages from loadDB and saveDB (but "No registered writer for '%s'
    /// DB format") nor from their exception reports.
    KY_DB_FLAG_QUIET = 0x1ull,
    /// Format readers report no load progress.
    KY_DB_FLAG_NO_PROGRESS = 0x8ull,
    /// Optimizer option: geometry converted to indexed form.
    KY_DB_FLAG_INDEX_GEOMETRY = 0x40000ull,
    /// Optimizer option: geometry drawn by display lists (the geometry
    /// reader also switches every geometry it reads).
    KY_DB_FLAG_DISPLAY_LISTS = 0x80000ull,
    /// Optimizer option: geometry drawn from buffer objects.
    KY_DB_FLAG_BUFFER_OBJECTS = 0x100000ull,
    /// loadDB runs the node optimizer over the loaded node.
    KY_DB_FLAG_OPTIMIZE = 0x8000000ull,
    /// Format readers attach no database info to the nodes they load.
    KY_DB_FLAG_NO_DB_INFO = 0x10000000000ull,
    /// loadDB first asks the model cache.
    KY_DB_FLAG_USE_MODEL_CACHE = 0x80000000000ull,
    /// loadDB writes a loaded model into the model cache.
    KY_DB_FLAG_CREATE_MODEL_CACHE = 0x100000000000ull,
    /// loadDB opens the URL again while opening fails with a connection
    /// error and keep-retry is on.
    KY_DB_FLAG_RETRY_OPEN = 0x200000000000ull,
    /// Dynamic loaders read from a stream with this bit load with
    /// KY_DB_FLAG_RETRY_OPEN.
    KY_DB_FLAG_RETRY_LOADERS = 0x400000000000ull,
    /// The load flags of a new dynamic loader.
    KY_DB_FLAG_LOADER_DEFAULT = KY_DB_FLAG_NO_DB_INFO | KY_DB_FLAG_RETRY_LOADERS,
};

#endif
