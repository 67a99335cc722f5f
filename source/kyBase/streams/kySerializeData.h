#ifndef KYSERIALIZEDATA_H
#define KYSERIALIZEDATA_H

#include "kyBaseExport.h"

class kySerializeAdapter;

/// Base of every value that moves through a serialize adapter: it writes
/// itself, reads itself, gives its bytes back to the adapter (so that the next
/// read yields the same value again) and tells how many bytes it occupies.
class KYBASE_EXPORT kySerializeData
{
public:
    /// Inline, so that destroying a value (a dynamic value returned by every
    /// dynamic call) calls nothing in the library; the class's virtual table
    /// is then emitted where it is used, merged at load.
    virtual ~kySerializeData() = default;
    virtual void write(kySerializeAdapter* adapter) = 0;
    virtual void read(kySerializeAdapter* adapter) = 0;
    virtual void pushBack(kySerializeAdapter* adapter) = 0;
    virtual unsigned int getDataSize(kySerializeAdapter* adapter) const = 0;
};

#endif
