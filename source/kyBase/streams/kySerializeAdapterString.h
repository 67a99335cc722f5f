#ifndef KYSERIALIZEADAPTERSTRING_H
#define KYSERIALIZEADAPTERSTRING_H

#include "kySerializeAdapterQueue.h"

/// A first-in-first-out queue adapter that starts from the bytes of a text
/// and turns what is queued back into a text: writers produce text through
/// it, readers parse a text through it.
class KYBASE_EXPORT kySerializeAdapterString : public kySerializeAdapterQueue
{
    KY_DECLARE_TYPE()

public:
    /// Queues the text's bytes (without terminator) when a text is given.
    explicit kySerializeAdapterString(const kyString* text = nullptr);
    ~kySerializeAdapterString() override;

    /// Replaces the pending bytes by the text's bytes.
    kySerializeAdapterString& operator=(const kyString& text);
    /// Takes the pending bytes out as one text (pushed-back bytes are not
    /// included). A text holds at most 65,535 bytes: beyond that the rest
    /// stays pending, so a further conversion continues where this one ended.
    operator kyString();
};

#endif
