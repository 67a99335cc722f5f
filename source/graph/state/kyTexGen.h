#ifndef KYTEXGEN_H
#define KYTEXGEN_H

#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyObject.h"
#include "kyVec.h"

class kyContext;

/// One texture-coordinate generation parameter: the value(s) (a plane, or a
/// mode in the first component), the coordinate (GL_S .. GL_Q), the
/// parameter name (GL_TEXTURE_GEN_MODE, GL_OBJECT_PLANE, GL_EYE_PLANE), the
/// capability enabled for it (by default coordinate - 0x13A0, GL_S giving
/// GL_TEXTURE_GEN_S) and whether it is sent.
struct KYGRAPH_EXPORT kyTexGenData
{
    float m_values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    short m_coordinate = 0;
    short m_parameterName = 0;
    short m_capability = 0;
    unsigned char m_enabled = 0;

    /// Coordinate, parameter name, enabled flag and capability equal, and
    /// each value within 2.3841858e-6 of the other's.
    bool operator==(const kyTexGenData& other) const;
    bool operator!=(const kyTexGenData& other) const { return !(*this == other); }
};

/// The texture-coordinate generation of a texture unit: a list of
/// kyTexGenData records sent in order by activate.
///
/// The library keeps one list of every capability any generation has used
/// (setParam and read add to it); deactivate disables all of them, so an
/// empty generation switches off what another left on.
///
/// Stream form (little-endian, after the object part): the record count (32
/// bits), then per record coordinate (16), enabled (8), capability (16), the
/// four values (floats), parameter name (16): 4 + 23 n bytes. A count larger
/// than the remaining bytes can hold is cut to what they hold before
/// anything is allocated.
class KYGRAPH_EXPORT kyTexGen : public kyObject
{
    KY_DECLARE_TYPE()

public:
    kyTexGen();
    kyTexGen(const kyTexGen& other);
    kyTexGen& operator=(const kyTexGen&) = delete;
    ~kyTexGen() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

    /// A copy of the records (and their growth step).
    kyReference* clone() const override;
    /// True when bit 5 (value 0x20) of the copy mode is clear.
    bool useDeepCopy() const override;

    /// deactivate, then per record: enabled, TexGenfv(coordinate, parameter
    /// name, values) and Enable(capability); not enabled, Disable(capability).
    virtual void activate(kyContext* context);
    /// Disables every capability in the library-wide list.
    static void deactivate(kyContext* context);

    /// Replaces the first record of coordinate (whatever its parameter name)
    /// or appends one. A capability of 0 means the coordinate's default.
    void setParam(short coordinate, unsigned char enabled, short parameterName, const kyVec4_<float>& values,
                  short capability = 0);
    /// Replaces the first record of coordinate and parameter name or appends
    /// one; value goes to the first component as a float.
    void setParam(short coordinate, unsigned char enabled, short parameterName, short value, short capability = 0);
    /// Removes all records.
    void resetParams();

    unsigned int getNumberOfParams() const { return m_records.getSize(); }
    const kyTexGenData& getParam(unsigned int index) const { return m_records.get(index); }

    /// Same record count and every record equal in order.
    bool operator==(const kyTexGen& other) const;
    bool operator!=(const kyTexGen& other) const { return !(*this == other); }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    /// The capabilities of the library-wide list, in the order they came.
    static kyDynamicArray<unsigned short> getUsedCapabilities();

private:
    /// Adds capability to the library-wide list unless it is there.
    static void registerCapability(unsigned short capability);
    /// Stores the record's fields (the capability defaulted) and registers it.
    static void fillRecord(kyTexGenData& record, short coordinate, unsigned char enabled, short parameterName,
                           short capability);

    kyDynamicArray<kyTexGenData> m_records;
};

#endif
