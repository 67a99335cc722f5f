#ifndef KYBASEEXPORT_H
#define KYBASEEXPORT_H

/// Marks the public interface of libkyBase64.so; everything else stays hidden.
#if defined(KYBASE_BUILDING)
#define KYBASE_EXPORT __attribute__((visibility("default")))
#else
#define KYBASE_EXPORT __attribute__((visibility("default")))
#endif

/// The base library's own version, checked by client libraries at start-up.
#define KY_BASE_VERSION_MAJOR 2
#define KY_BASE_VERSION_MINOR 10
#define KY_BASE_VERSION_PATCH 6
#define KY_BASE_VERSION_TEXT "2.10.6"

#endif
