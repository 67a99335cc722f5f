#ifndef KYGFXPROGRAMPARAMETER_H
#define KYGFXPROGRAMPARAMETER_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyReference.h"
#include "kyString.h"

class kySerializeAdapter;

/// The stage a program runs in. A state keeps six program slots (0 to 5) but
/// the managers accept only 0 to 2; 6 names the global parameters every
/// program type receives.
enum kyGFXProgramType : unsigned int {
    KY_GFX_VERTEX_PROGRAM = 0,
    KY_GFX_GEOMETRY_PROGRAM = 1,
    KY_GFX_FRAGMENT_PROGRAM = 2,
    KY_GFX_PROGRAM_TYPES = 6,
    KY_GFX_COMMON_PROGRAM = 6,
};

/// 0 none, 1 warning (a compile log without failure), 2 error.
enum kyGFXProgramErrorLevel : unsigned int {
    KY_GFX_PROGRAM_ERROR_NONE = 0,
    KY_GFX_PROGRAM_ERROR_WARNING = 1,
    KY_GFX_PROGRAM_ERROR_ERROR = 2,
};

/// Stored and written with the program; not interpreted by the library.
typedef unsigned int kyGFXProgramFeatureVariant;

/// The kind of a parameter's values; each element occupies
/// kyGFXProgramParameter::scalarsPerElement(type) scalars.
enum kyGFXProgramParameterType : unsigned int {
    KY_GFX_PARAMETER_INT = 0,
    KY_GFX_PARAMETER_FLOAT = 1,
    KY_GFX_PARAMETER_VEC2 = 2,
    KY_GFX_PARAMETER_IVEC2 = 3,
    KY_GFX_PARAMETER_VEC3 = 4,
    KY_GFX_PARAMETER_IVEC3 = 5,
    KY_GFX_PARAMETER_VEC4 = 6,
    KY_GFX_PARAMETER_IVEC4 = 7,
    KY_GFX_PARAMETER_MAT2 = 8,
    KY_GFX_PARAMETER_MAT3 = 9,
    KY_GFX_PARAMETER_MAT4 = 10,
};

/// One 32-bit scalar of a parameter: integer kinds use i, the others f.
union kyFloatInt {
    float f;
    int i;
};

/// A named or indexed uniform (or program parameter) with its values.
class KYGRAPH_EXPORT kyGFXProgramParameter : public kyReference
{
    KY_DECLARE_TYPE()

public:
    kyGFXProgramParameter() = default;
    kyGFXProgramParameter(const kyGFXProgramParameter& other);
    kyReference* clone() const override;

    /// Scalars per element of a type (0 for a type outside the table).
    static unsigned int scalarsPerElement(kyGFXProgramParameterType type);
    /// Whether a type stores integers.
    static bool isIntegerType(kyGFXProgramParameterType type);

    /// Stores the values unless they equal the stored ones (an int compared
    /// after conversion to float); true when something changed.
    bool assign(const float* values, unsigned int count, bool asInt);

    /// The record: name + 0, index u32, indexed flag byte, type u32, scalar
    /// count (kyVarUInt64), the values as 32-bit patterns; little-endian.
    void write(kySerializeAdapter* adapter) const;
    /// Reads what the adapter holds of a record; a scalar count beyond the
    /// bytes at hand is cut to what they can hold.
    void read(kySerializeAdapter* adapter);
    unsigned int getDataSize() const;

    kyString m_name;
    unsigned int m_index = 0;
    unsigned char m_indexed = 0;
    kyGFXProgramParameterType m_type = KY_GFX_PARAMETER_INT;
    kyArray<kyFloatInt> m_values;
};

/// Versions that drive the uploads of one parameter list into one context.
struct kyParameterUpdateInfo
{
    unsigned int m_version = 0;
    unsigned int m_contextSerialNumber = 65535;
    unsigned int m_rebuildCount = 0;
};

/// Binds a named vertex attribute of a program to a generic attribute index.
class KYGRAPH_EXPORT kyVertexAttributeIndex : public kyReference
{
    KY_DECLARE_TYPE()

public:
    kyVertexAttributeIndex(const kyString& name = kyString(), unsigned int index = 999999)
        : m_name(name), m_index(index)
    {
    }
    kyVertexAttributeIndex(const kyVertexAttributeIndex& other) : kyReference(), m_name(other.m_name), m_index(other.m_index) {}
    kyVertexAttributeIndex& operator=(const kyVertexAttributeIndex& other)
    {
        m_name = other.m_name;
        m_index = other.m_index;
        return *this;
    }
    kyReference* clone() const override { return new kyVertexAttributeIndex(*this); }

    kyString m_name;
    unsigned int m_index;
};

#endif
