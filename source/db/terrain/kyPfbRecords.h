#ifndef KYPFBRECORDS_H
#define KYPFBRECORDS_H

// The fixed-layout records of Performer binary files. Every value is 32 bits
// in the file's byte order, given to each record when it is made. A record
// reads all its bytes in one block; a stream that ends inside it sets the
// adapter's error and throws kyFatalError ("Failed to read kySerializeBinary
// (%d) bytes" with 4, the size of the value cut short). The reader never
// writes these records: write and pushBack do nothing.

#include "kyDbExport.h"
#include "kySerializeData.h"

class kySerializeAdapter;

/// The base of the pfb records: byte order, and the size-checked block read
/// that the records decode their fields from.
class KYDB_EXPORT kyPfbRecord : public kySerializeData
{
public:
    explicit kyPfbRecord(bool bigEndian = true) : m_bigEndian(bigEndian) {}
    ~kyPfbRecord() override;

    void read(kySerializeAdapter* adapter) override;
    void write(kySerializeAdapter* adapter) override;
    void pushBack(kySerializeAdapter* adapter) override;

    bool getBigEndian() const { return m_bigEndian; }

    /// The 32-bit word at word offset i of bytes, in the given byte order.
    static unsigned int word(const unsigned char* bytes, unsigned int i, bool bigEndian);
    static int signedWord(const unsigned char* bytes, unsigned int i, bool bigEndian);
    static float floatWord(const unsigned char* bytes, unsigned int i, bool bigEndian);

protected:
    /// Takes the fields from the getDataSize() bytes just read.
    virtual void decode(const unsigned char* bytes) = 0;

    bool m_bigEndian;
};

/// Three floats x, y, z (12 bytes): the same three-float record as the 3ds
/// vertex, in either byte order. Stored as read, without the axis change.
class KYDB_EXPORT kySerializeVec3_Pfb : public kyPfbRecord
{
public:
    using kyPfbRecord::kyPfbRecord;
    ~kySerializeVec3_Pfb() override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    void decode(const unsigned char* bytes) override;

    float x = 0.0f, y = 0.0f, z = 0.0f;
};

/// Sixteen floats, element 0 to 15 (64 bytes), stored as read.
class KYDB_EXPORT kySerializeMatrix4_Pfb : public kyPfbRecord
{
public:
    using kyPfbRecord::kyPfbRecord;
    ~kySerializeMatrix4_Pfb() override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    void decode(const unsigned char* bytes) override;

    float m[16] = {};
};

/// A box: minimum, then maximum (24 bytes).
class KYDB_EXPORT kyPfBox : public kyPfbRecord
{
public:
    using kyPfbRecord::kyPfbRecord;
    ~kyPfBox() override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    void decode(const unsigned char* bytes) override;

    kySerializeVec3_Pfb minimum, maximum;
};

/// A material record (72 bytes).
class KYDB_EXPORT kyPfbMaterial : public kyPfbRecord
{
public:
    using kyPfbRecord::kyPfbRecord;
    ~kyPfbMaterial() override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    void decode(const unsigned char* bytes) override;

    float alpha = 1.0f;
    float shininess = 0.0f;
    float ambient[3] = {}, diffuse[3] = {}, specular[3] = {}, emission[3] = {};
    int colorMode = 0;
};

/// The fixed part of a texture record after its name: 224 bytes, 228 from
/// file version 6 on, 232 from version 20 on. Only the fields the reader uses
/// are kept.
class KYDB_EXPORT kyPfbTexture : public kyPfbRecord
{
public:
    kyPfbTexture(unsigned int version, bool bigEndian) : kyPfbRecord(bigEndian), m_version(version) {}
    ~kyPfbTexture() override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    void decode(const unsigned char* bytes) override;

    /// The three wrap words; the second sets S, the third T.
    int wrap[3] = {};
    /// Entry of the image table, -1 for none.
    int internalImage = -1;
    int components = 0;
    int width = 0;
    int height = 0;
    int levels = 0;

private:
    unsigned int m_version;
};

/// A geometry-set record: 132 bytes, plus 24 from file version 5 on, 4 from
/// version 8, 36 from version 19 and 4 from version 26 (200 at version 26).
class KYDB_EXPORT kyPfbGeoSet : public kyPfbRecord
{
public:
    kyPfbGeoSet(unsigned int version, bool bigEndian) : kyPfbRecord(bigEndian), box(bigEndian), m_version(version) {}
    ~kyPfbGeoSet() override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;
    void decode(const unsigned char* bytes) override;

    /// The attributes, in this order in attributes[]: coordinates, colours,
    /// normals, texture coordinates.
    enum Attribute { COORDINATES = 0, COLORS = 1, NORMALS = 2, TEXCOORDS = 3 };
    struct AttributeRefs {
        int binding = 0;
        int list = -1;
        int indexList = -1;
    };

    int primitiveType = 0;
    int lengthList = -1;
    AttributeRefs attributes[4];
    int state = -1;
    int globalState = -1;
    float lineWidth = 0.0f;
    float pointSize = 0.0f;
    kyPfBox box;

private:
    unsigned int m_version;
};

#endif
