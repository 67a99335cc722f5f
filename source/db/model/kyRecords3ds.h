#ifndef KYRECORDS3DS_H
#define KYRECORDS3DS_H

// The fixed-layout records of 3D Studio files: little-endian numbers, read
// and written as the format stores them. An array record reads its 16-bit
// count and then all its elements in one block read; a stream that ends
// inside a record sets the adapter's error and throws kyFatalError ("Failed
// to read kySerializeBinary (%d) bytes", the size of the value cut short).

#include "kyArray.h"
#include "kyDbExport.h"
#include "kySerializeData.h"
#include "kyString.h"

class kySerializeAdapter;

/// Reads n bytes; a short stream sets the adapter's error and throws
/// kyFatalError as the value wrapper of a value of valueSize bytes does.
KYDB_EXPORT void kyRead3dsBytes(kySerializeAdapter* adapter, unsigned char* bytes, unsigned int n,
                                unsigned int valueSize);
KYDB_EXPORT void kyWrite3dsBytes(kySerializeAdapter* adapter, const unsigned char* bytes, unsigned int n);
/// Hands n bytes back to the adapter so that they are read again in order.
KYDB_EXPORT void kyPushBack3dsBytes(kySerializeAdapter* adapter, const unsigned char* bytes, unsigned int n);

/// A record of a fixed number of stored bytes: R decodes itself from them
/// and encodes itself into them (decode, encode); this base reads, writes
/// and hands them back. FirstValue is the size of R's first value, which a
/// short read reports.
template <class R, unsigned int Stored, unsigned int FirstValue>
class kyFixedRecord3ds : public kySerializeData
{
public:
    static constexpr unsigned int STORED_SIZE = Stored;
    static constexpr unsigned int VALUE_SIZE = FirstValue;

    void write(kySerializeAdapter* adapter) override
    {
        unsigned char bytes[Stored];
        static_cast<const R*>(this)->encode(bytes);
        kyWrite3dsBytes(adapter, bytes, Stored);
    }
    void read(kySerializeAdapter* adapter) override
    {
        unsigned char bytes[Stored];
        kyRead3dsBytes(adapter, bytes, Stored, FirstValue);
        static_cast<R*>(this)->decode(bytes);
    }
    void pushBack(kySerializeAdapter* adapter) override
    {
        unsigned char bytes[Stored];
        static_cast<const R*>(this)->encode(bytes);
        kyPushBack3dsBytes(adapter, bytes, Stored);
    }
    unsigned int getDataSize(kySerializeAdapter* /*adapter*/ = nullptr) const override { return Stored; }
};

/// Chunk header: id and the whole chunk's length, these 6 bytes included.
class KYDB_EXPORT kyHeader3ds : public kyFixedRecord3ds<kyHeader3ds, 6, 2>
{
public:
    ~kyHeader3ds() override;
    /// Id and length as two values: a stream cut inside the length reports 4.
    void read(kySerializeAdapter* adapter) override;
    void decode(const unsigned char* bytes);
    void encode(unsigned char* bytes) const;

    unsigned short id = 0;
    unsigned int length = 0;
};

/// A vertex; useCount (not stored) counts the faces that name it.
class KYDB_EXPORT kyVector3ds : public kyFixedRecord3ds<kyVector3ds, 12, 4>
{
public:
    ~kyVector3ds() override;
    void decode(const unsigned char* bytes);
    void encode(unsigned char* bytes) const;

    float x = 0.0f, y = 0.0f, z = 0.0f;
    unsigned int useCount = 0;
};

/// A triangle's three vertex indices and its edge flags; smoothing (not
/// stored here) is its smoothing-group mask from the smoothing chunk.
class KYDB_EXPORT kyFace3ds : public kyFixedRecord3ds<kyFace3ds, 8, 2>
{
public:
    ~kyFace3ds() override;
    void decode(const unsigned char* bytes);
    void encode(unsigned char* bytes) const;

    unsigned short a = 0, b = 0, c = 0, flags = 0;
    unsigned int smoothing = 0;
};

/// One 16-bit face index.
class KYDB_EXPORT kyIndex3ds : public kyFixedRecord3ds<kyIndex3ds, 2, 2>
{
public:
    ~kyIndex3ds() override;
    void decode(const unsigned char* bytes);
    void encode(unsigned char* bytes) const;

    unsigned short index = 0;
};

/// One texture coordinate pair.
class KYDB_EXPORT kyUVCoord3ds : public kyFixedRecord3ds<kyUVCoord3ds, 8, 4>
{
public:
    ~kyUVCoord3ds() override;
    void decode(const unsigned char* bytes);
    void encode(unsigned char* bytes) const;

    float u = 0.0f, v = 0.0f;
};

/// A 16-bit count and that many elements of E (each knowing its stored
/// size and how to decode itself from bytes).
template <class E>
class kyArrayRecord3ds : public kySerializeData
{
public:
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    /// Count 0 and no elements.
    void clear()
    {
        count = 0;
        elements.setSize(0);
    }

    unsigned short count = 0;
    kyArray<E> elements;
};

class KYDB_EXPORT kyPointArray3ds : public kyArrayRecord3ds<kyVector3ds>
{
public:
    ~kyPointArray3ds() override;
};
class KYDB_EXPORT kyFaceArray3ds : public kyArrayRecord3ds<kyFace3ds>
{
public:
    ~kyFaceArray3ds() override;
};
class KYDB_EXPORT kyUVCoordArray3ds : public kyArrayRecord3ds<kyUVCoord3ds>
{
public:
    ~kyUVCoordArray3ds() override;
};

/// A material group: the material's name, then the faces that use it.
class KYDB_EXPORT kyFaceMaterialArray3ds : public kyArrayRecord3ds<kyIndex3ds>
{
public:
    ~kyFaceMaterialArray3ds() override;
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyString name;
};

/// A mesh's local axes: X, Y and Z axis and origin in file coordinates.
class KYDB_EXPORT kyTransform3ds : public kySerializeData
{
public:
    ~kyTransform3ds() override;
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    kyVector3ds axis[4];
};

/// Reads a name ended by a zero byte (or by the end of the stream) and
/// answers the bytes consumed, the terminator included. Names keep at most
/// 65,535 bytes; longer ones are read to their end and cut.
KYDB_EXPORT unsigned int kyRead3dsName(kySerializeAdapter* adapter, kyString& name);

#endif
