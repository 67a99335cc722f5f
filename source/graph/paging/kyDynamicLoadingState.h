#ifndef KYDYNAMICLOADINGSTATE_H
#define KYDYNAMICLOADINGSTATE_H

/// The load states of a dynamic loader, as its subscribers are told them.
enum kyDynamicLoadingState : unsigned int {
    /// Nothing loaded (initial; after an unload).
    KY_DYNAMIC_NOT_LOADED = 0,
    /// Content loaded and attached.
    KY_DYNAMIC_LOADED = 1,
    /// A load request was queued (told only; the state keeps its value).
    KY_DYNAMIC_QUEUED = 2,
    /// An unload was asked for while nothing was loaded or loading (told only).
    KY_DYNAMIC_UNLOAD_NOT_LOADED = 3,
    /// A loader thread is loading.
    KY_DYNAMIC_LOADING = 4,
    /// The loader let go of its references while loaded (set, never told).
    KY_DYNAMIC_RELEASED = 5,
    /// Loaded and inside a traversal of the current frame (set, never told).
    KY_DYNAMIC_TRAVERSED = 6,
    /// The last load failed.
    KY_DYNAMIC_LOAD_FAILED = 7,
};

#endif
