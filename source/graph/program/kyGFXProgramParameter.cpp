/*
 * Keeps a program parameter's values as raw 32-bit scalars and moves them to and from the stream
 * record. assign fills the scalars from floats and reports whether anything changed, so that a
 * caller can tell an update from a repeat. write, read and getDataSize share one field order and
 * one set of widths, so a change to the record in one of them needs the same change in the other
 * two.
 */
#include "kyGFXProgramParameter.h"

#include "kyNameInterface.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

KY_DEFINE_TYPE(kyGFXProgramParameter, kyReference);
KY_DEFINE_TYPE(kyVertexAttributeIndex, kyReference);

// The base is built fresh instead of copied, so nothing kyReference keeps for other passes to the
// copy.
kyGFXProgramParameter::kyGFXProgramParameter(const kyGFXProgramParameter& other)
    : kyReference(), m_name(other.m_name), m_index(other.m_index), m_indexed(other.m_indexed), m_type(other.m_type),
      m_values(other.m_values)
{
}

kyReference* kyGFXProgramParameter::clone() const { return new kyGFXProgramParameter(*this); }

unsigned int kyGFXProgramParameter::scalarsPerElement(kyGFXProgramParameterType type)
{
    // Indexed by the enum's numeric value, so the entries must follow its order:
    // KY_GFX_PARAMETER_MAT3 is 9 and finds 9 scalars. read casts any stored number to the type,
    // hence the range check before the lookup.
    static constexpr unsigned int kScalars[] = {1, 1, 2, 2, 3, 3, 4, 4, 4, 9, 16};
    return type < sizeof(kScalars) / sizeof(kScalars[0]) ? kScalars[type] : 0;
}

bool kyGFXProgramParameter::isIntegerType(kyGFXProgramParameterType type)
{
    return type == KY_GFX_PARAMETER_INT || type == KY_GFX_PARAMETER_IVEC2 || type == KY_GFX_PARAMETER_IVEC3 ||
           type == KY_GFX_PARAMETER_IVEC4;
}

bool kyGFXProgramParameter::assign(const float* values, unsigned int count, bool asInt)
{
    if (m_values.getSize() == count) {
        bool same = true;
        for (unsigned int i = 0; i < count && same; ++i) {
            const kyFloatInt& held = m_values.get(i);
            const float stored = asInt ? static_cast<float>(held.i) : held.f;
            same = stored == values[i];
        }
        if (same)
            return false;
    }
    // kyArray keeps its storage when it shrinks, so only a larger count
    // reallocates.
    m_values.setSize(count);
    for (unsigned int i = 0; i < count; ++i) {
        if (asInt)
            m_values[i].i = static_cast<int>(values[i]);
        else
            m_values[i].f = values[i];
    }
    return true;
}

void kyGFXProgramParameter::write(kySerializeAdapter* adapter) const
{
    kyNameInterface(m_name).write(adapter);
    kySerializeBinary<unsigned int>(m_index, false).write(adapter);
    kySerializeBinary<unsigned char>(m_indexed, false).write(adapter);
    kySerializeBinary<unsigned int>(static_cast<unsigned int>(m_type), false).write(adapter);
    const unsigned int count = m_values.getSize();
    kyVarUInt64(count).write(adapter);
    // The integer member carries the bits of either kind, so 1.0f goes out as 0x3F800000 without
    // conversion.
    for (unsigned int i = 0; i < count; ++i)
        kySerializeBinary<int>(m_values.get(i).i, false).write(adapter);
}

void kyGFXProgramParameter::read(kySerializeAdapter* adapter)
{
    // Each field has its own length check; one that fails leaves the member as it was.
    if (adapter->length() >= 1) {
        kyNameInterface name;
        name.read(adapter);
        m_name = name.getName();
        // Names read from streams are shared by many programs: one entry of
        // the unique-string table, compared by identifier.
        m_name.makeUnique();
    }
    if (adapter->length() >= 4) {
        kySerializeBinary<unsigned int> index(false);
        index.read(adapter);
        m_index = index.getValue();
    }
    if (adapter->length() >= 1) {
        kySerializeBinary<unsigned char> indexed(false);
        indexed.read(adapter);
        m_indexed = indexed.getValue() ? 1 : 0;
    }
    if (adapter->length() > 3) {
        kySerializeBinary<unsigned int> type(false);
        type.read(adapter);
        m_type = static_cast<kyGFXProgramParameterType>(type.getValue());
    }
    if (adapter->length() >= 1) {
        kyVarUInt64 count;
        count.read(adapter);
        // Never more values than the remaining bytes can hold.
        const unsigned long long held = adapter->length() / 4;
        // The smaller number is picked in 64 bits before narrowing: a count of 10 with 12 bytes
        // left gives 3 values.
        const unsigned int n = static_cast<unsigned int>(count.getValue() < held ? count.getValue() : held);
        m_values.setSize(n);
        for (unsigned int i = 0; i < n; ++i) {
            kySerializeBinary<int> value(false);
            value.read(adapter);
            m_values[i].i = value.getValue();
        }
    }
}

unsigned int kyGFXProgramParameter::getDataSize() const
{
    // The 10 is the name's terminator (1), index (4), flag (1) and type (4). A 5-letter name with
    // 4 scalars takes 5 + 10 + 1 + 16 = 32 bytes.
    return m_name.length() + 10u + kyVarUInt64(m_values.getSize()).getDataSize() + 4u * m_values.getSize();
}
