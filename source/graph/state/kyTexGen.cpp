/*
 * Keeps an ordered list of texture-coordinate generation records, sends them to the graphics
 * library and streams them. Both setParam and read enter each record's capability in one
 * process-wide list guarded by a mutex. activate first disables everything on that list and then
 * sends its own records in order, so what another generation enabled on the active texture unit
 * does not linger. The mutex covers only the shared list; the records of a generation have no lock
 * of their own.
 */
#include "kyTexGen.h"

#include "kyBodyGuard.h"
#include "kyMutex.h"
#include "implementation/kyGraphStreamFields.h"

#include <cmath>

KY_DEFINE_TYPE(kyTexGen, kyObject);

namespace {

/// Object streams create the class from the moment the library is loaded
/// (after the type record above).
const bool s_texGenFactoryRegistered = (kyObject::registerFactoryObject(new kyTexGen()), true);

} // namespace

namespace {

/// The library-wide list of capabilities used by any generation. Never
/// destroyed: generations may be deactivated while the process ends.
struct kyTexGenCapabilityList
{
    kyMutex mutex;
    kyDynamicArray<unsigned short> capabilities{16};
};

kyTexGenCapabilityList& kyTexGenCapabilities()
{
    // C++ runs this initialisation once even when several threads make the first call together.
    static kyTexGenCapabilityList* list = new kyTexGenCapabilityList();
    return *list;
}

/// Bytes of one record in the stream form.
constexpr unsigned int kyTexGenRecordBytes = 23;

} // namespace

bool kyTexGenData::operator==(const kyTexGenData& other) const
{
    if (m_coordinate != other.m_coordinate || m_parameterName != other.m_parameterName ||
        m_enabled != other.m_enabled || m_capability != other.m_capability)
        return false;
    // The test is written as a negated <= so that a NaN difference counts as unequal. The
    // tolerance is absolute: 0.5 and 0.500001 match, while for values in the thousands
    // neighbouring floats are already further apart than this and only equal ones pass.
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(m_values[i] - other.m_values[i]) <= 2.3841858e-6f))
            return false;
    return true;
}

kyTexGen::kyTexGen() : m_records(4)
{
}

kyTexGen::kyTexGen(const kyTexGen& other) : kyObject(other), m_records(other.m_records)
{
}

kyTexGen::~kyTexGen() = default;

kyReference* kyTexGen::clone() const
{
    return new kyTexGen(*this);
}

bool kyTexGen::useDeepCopy() const
{
    return (getCopyMode() & 0x20) == 0;
}

void kyTexGen::registerCapability(unsigned short capability)
{
    // The search and the append happen under one lock, so two threads registering the same
    // capability cannot both add it. Writing at index getSize() is what appends.
    kyTexGenCapabilityList& list = kyTexGenCapabilities();
    kyBodyGuard guard(list.mutex);
    for (unsigned int i = 0; i < list.capabilities.getSize(); ++i)
        if (list.capabilities[i] == capability)
            return;
    list.capabilities[list.capabilities.getSize()] = capability;
}

kyDynamicArray<unsigned short> kyTexGen::getUsedCapabilities()
{
    kyTexGenCapabilityList& list = kyTexGenCapabilities();
    kyBodyGuard guard(list.mutex);
    // The copy is made before the guard releases the mutex, so callers can walk the result without
    // holding the lock.
    return list.capabilities;
}

void kyTexGen::fillRecord(kyTexGenData& record, short coordinate, unsigned char enabled, short parameterName,
                          short capability)
{
    record.m_coordinate = coordinate;
    record.m_parameterName = parameterName;
    record.m_enabled = enabled;
    // For GL_S, 0x2000 - 0x13A0 gives 0x0C60, GL_TEXTURE_GEN_S; GL_Q, 0x2003, gives 0x0C63 in the
    // same way.
    record.m_capability = capability ? capability : static_cast<short>(coordinate - 0x13A0);
    registerCapability(static_cast<unsigned short>(record.m_capability));
}

void kyTexGen::setParam(short coordinate, unsigned char enabled, short parameterName, const kyVec4_<float>& values,
                        short capability)
{
    unsigned int index = 0;
    // Matching on the coordinate alone makes call order matter. A plane set first and a mode
    // second through the other overload give two records; the mode first and the plane second
    // leave one, because the plane overwrites the mode's record. When nothing matches, index ends
    // at getSize() and the access below appends.
    while (index < m_records.getSize() && m_records[index].m_coordinate != coordinate)
        ++index;
    kyTexGenData& record = m_records[index];
    record.m_values[0] = values.x;
    record.m_values[1] = values.y;
    record.m_values[2] = values.z;
    record.m_values[3] = values.w;
    fillRecord(record, coordinate, enabled, parameterName, capability);
}

void kyTexGen::setParam(short coordinate, unsigned char enabled, short parameterName, short value, short capability)
{
    unsigned int index = 0;
    while (index < m_records.getSize() &&
           (m_records[index].m_coordinate != coordinate || m_records[index].m_parameterName != parameterName))
        ++index;
    kyTexGenData& record = m_records[index];
    // The other three components keep what the record held, and they still take part in comparison
    // and streaming.
    record.m_values[0] = static_cast<float>(value);
    fillRecord(record, coordinate, enabled, parameterName, capability);
}

void kyTexGen::resetParams()
{
    // The capabilities stay in the library-wide list, so a later activate or deactivate still
    // switches them off.
    m_records.setSize(0);
}

bool kyTexGen::operator==(const kyTexGen& other) const
{
    if (m_records.getSize() != other.m_records.getSize())
        return false;
    for (unsigned int i = 0; i < m_records.getSize(); ++i)
        if (m_records.get(i) != other.m_records.get(i))
            return false;
    return true;
}

void kyTexGen::activate(kyContext* context)
{
    // This has to come before the loop, as it would otherwise disable what the records have just
    // enabled. It also makes an empty generation switch generation off.
    deactivate(context);
    for (unsigned int i = 0; i < m_records.getSize(); ++i) {
        const kyTexGenData& record = m_records[i];
        // Going through unsigned short stops sign extension: a stored 0x8513 is negative as a
        // short and would widen to 0xFFFF8513.
        const kyEnum capability = static_cast<unsigned short>(record.m_capability);
        if (record.m_enabled) {
            // The library transforms a GL_EYE_PLANE by the modelview matrix current at this call,
            // so that matrix must be loaded before activate.
            kyGraphicsAbstractionLayer::imp_kyTexGenfv(static_cast<unsigned short>(record.m_coordinate),
                                                       static_cast<unsigned short>(record.m_parameterName),
                                                       record.m_values);
            kyGraphicsAbstractionLayer::imp_kyEnable(capability);
        } else {
            kyGraphicsAbstractionLayer::imp_kyDisable(capability);
        }
    }
}

void kyTexGen::deactivate(kyContext* /*context*/)
{
    // Working on a copy keeps the mutex free during the graphics calls.
    const kyDynamicArray<unsigned short> capabilities = getUsedCapabilities();
    for (unsigned int i = 0; i < capabilities.getSize(); ++i)
        kyGraphicsAbstractionLayer::imp_kyDisable(capabilities.get(i));
}

void kyTexGen::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyGraphWriteU32(adapter, m_records.getSize());
    // The parameter name goes last, after the values, unlike its place in the struct; read depends
    // on this exact order.
    for (unsigned int i = 0; i < m_records.getSize(); ++i) {
        const kyTexGenData& record = m_records[i];
        kyGraphWriteU16(adapter, static_cast<unsigned short>(record.m_coordinate));
        adapter->write(record.m_enabled);
        kyGraphWriteU16(adapter, static_cast<unsigned short>(record.m_capability));
        for (float value : record.m_values)
            kyGraphWriteFloat(adapter, value);
        kyGraphWriteU16(adapter, static_cast<unsigned short>(record.m_parameterName));
    }
}

void kyTexGen::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyGraphFieldReader in(adapter);
    unsigned int count = 0;
    in.u32(count);
    // A count the remaining bytes cannot hold is cut before anything is allocated.
    const unsigned int fits = adapter->length() / kyTexGenRecordBytes;
    // With 50 bytes left, 50 / 23 allows 2 records, so a stored count of 1000 becomes 2.
    if (count > fits)
        count = fits;
    const unsigned int chunk = m_records.getChunk();
    // Capacity is rounded up to whole chunks: 5 records with a chunk of 4 give (5 + 3) / 4 * 4 =
    // 8.
    if (m_records.getCapacity() < count)
        m_records.setCapacity((count + chunk - 1) / chunk * chunk);
    const unsigned int before = m_records.getSize();
    m_records.setSize(count);
    // Only records beyond the old size are reset to defaults; earlier ones keep their values for
    // any field the reader cannot supply.
    for (unsigned int i = before; i < count; ++i)
        m_records[i] = kyTexGenData();
    for (unsigned int i = 0; i < count; ++i) {
        kyTexGenData& record = m_records[i];
        unsigned short value16 = 0;
        // value16 is shared by three fields, so it is stored only after a successful read;
        // otherwise a field could receive its predecessor's value.
        if (in.u16(value16))
            record.m_coordinate = static_cast<short>(value16);
        in.byte(record.m_enabled);
        if (in.u16(value16))
            record.m_capability = static_cast<short>(value16);
        in.vec4(record.m_values);
        if (in.u16(value16))
            record.m_parameterName = static_cast<short>(value16);
        // Read generations register their capabilities so that deactivate
        // switches them off too.
        registerCapability(static_cast<unsigned short>(record.m_capability));
    }
}

unsigned int kyTexGen::getDataSize(kySerializeAdapter* adapter) const
{
    // 4 bytes of count, then 2 + 1 + 2 + 16 + 2 = 23 per record.
    return kyObject::getDataSize(adapter) + 4 + kyTexGenRecordBytes * m_records.getSize();
}
