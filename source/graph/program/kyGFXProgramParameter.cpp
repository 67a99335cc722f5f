#include "kyGFXProgramParameter.h"

KY_DEFINE_TYPE(kyGFXProgramParameter, kyReference);
KY_DEFINE_TYPE(kyVertexAttributeIndex, kyReference);

kyGFXProgramParameter::kyGFXProgramParameter(const kyGFXProgramParameter& other)
    : kyReference(), m_name(other.m_name), m_index(other.m_index), m_indexed(other.m_indexed), m_type(other.m_type),
      m_values(other.m_values)
{
}

kyReference* kyGFXProgramParameter::clone() const { return new kyGFXProgramParameter(*this); }

unsigned int kyGFXProgramParameter::scalarsPerElement(kyGFXProgramParameterType type)
{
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
