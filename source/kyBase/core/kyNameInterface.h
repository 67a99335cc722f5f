#ifndef KYNAMEINTERFACE_H
#define KYNAMEINTERFACE_H

#include "kyBaseExport.h"
#include "kyString.h"

class kySerializeAdapter;

/// Mixin giving an object an optional name. The name lives on the heap only
/// while it is not empty, so unnamed objects pay one pointer.
class KYBASE_EXPORT kyNameInterface
{
public:
    /// Holds a copy of name when it is not empty (inline: the many unnamed
    /// objects only test the name).
    kyNameInterface(const kyString& name = kyString()) : m_name(name.isEmpty() ? nullptr : holdName(name)) {}
    kyNameInterface(const kyNameInterface& other);
    kyNameInterface& operator=(const kyNameInterface& other);
    virtual ~kyNameInterface();

    /// The name, or a shared empty string when there is none.
    const kyString& getName() const;
    /// A non-empty name is stored; an empty one removes the name.
    void setName(const kyString& name);
    /// setName taking over name's text (no copy of it is made).
    void setName(kyString&& name);
    /// setName of exactly length bytes of text, with no string made for them
    /// on the way (a pooled holder keeps them in its own block).
    void setName(const char* text, unsigned short length);
    bool hasName() const { return m_name != nullptr; }

    /// Writes the name (empty when none) followed by a zero byte.
    void write(kySerializeAdapter* adapter) const;
    /// Reads bytes up to a zero byte or the end of the data and makes them
    /// the name (an empty text removes it).
    void read(kySerializeAdapter* adapter);
    /// The bytes write produces: the name's length plus the zero byte.
    unsigned int getDataSize(kySerializeAdapter* adapter) const;

private:
    /// A new holder of a copy of name (not empty), as m_name stores it.
    static kyString* holdName(const kyString& name);

    /// The name's holder; bit 0 set when it lies in a chunk pool's block
    /// (kyNameInterface.cpp).
    kyString* m_name;
};

#endif
