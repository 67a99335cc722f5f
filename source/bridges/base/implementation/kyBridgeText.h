#ifndef KYBRIDGETEXT_H
#define KYBRIDGETEXT_H

// Text between the host and the system. The host speaks UTF-16, the system
// UTF-8 (kyString, at most 65,535 bytes).
//
// Characters beyond 16 bits survive both ways: a surrogate pair from the host
// becomes one four-byte UTF-8 sequence, and such a sequence goes back as the
// pair. A surrogate without its partner is kept as a unit of its own (a
// three-byte sequence, and back), so any host text comes back as it went.

#include "kyString.h"

/// The host's zero-terminated UTF-16 text as a kyString; null is the empty
/// text. A text longer than 65,535 bytes is cut after its last whole
/// character that fits.
kyString kyBridgeFromHost(const char16_t* text);

/// The same for a URL or key-file argument: the text with its key references
/// ("$(KEY)") replaced by the key database's values (kyRegKeyExpandedString).
kyString kyBridgeURLFromHost(const char16_t* url);

/// The text as zero-terminated UTF-16 in the calling thread's next buffer of
/// the ring of ten that the base library's wide texts share: valid on this
/// thread until ten further wide texts have been made on it. Characters
/// above U+FFFF become surrogate pairs, those above U+10FFFF (which UTF-16
/// cannot hold) U+FFFD. A text that is not UTF-8 as a whole is taken as 8-bit
/// text, one unit per byte, as the system's text functions take it.
const char16_t* kyBridgeToHost(const kyString& text);

#endif
