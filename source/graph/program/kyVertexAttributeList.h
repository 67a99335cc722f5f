#ifndef KYVERTEXATTRIBUTELIST_H
#define KYVERTEXATTRIBUTELIST_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyXY.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyObject.h"
#include "kyVec.h"

/// How a list's values are handed out: 0 never, 1 one value for the whole
/// geometry, 2 one per primitive, 3 one per vertex.
enum kyGeoAttribBinding : unsigned int {
    KY_GEO_ATTRIB_BIND_NONE = 0,
    KY_GEO_ATTRIB_BIND_OVERALL = 1,
    KY_GEO_ATTRIB_BIND_PER_PRIMITIVE = 2,
    KY_GEO_ATTRIB_BIND_PER_VERTEX = 3,
};


/// Feeds one generic vertex attribute of a GLSL program from an array of
/// per-vertex values: as a client array (activate/deactivate) or one value
/// at a time as the attribute's current value (activateIndex). A new list
/// feeds attribute 1 per vertex, not normalized.
class KYGRAPH_EXPORT kyVertexAttributeList : public kyObject
{
    KY_DECLARE_TYPE()

public:
    kyVertexAttributeList() = default;

    /// VertexAttribPointer(index, components, type, normalized, 0, values)
    /// and EnableVertexAttribArray(index).
    virtual void activate() = 0;
    /// Sends value number index as the attribute's current value; an index
    /// beyond the values sends nothing.
    virtual void activateIndex(unsigned int index) = 0;
    /// DisableVertexAttribArray(index).
    virtual void deactivate();

    void setListIndex(unsigned int index) { m_listIndex = index; }
    unsigned int getListIndex() const { return m_listIndex; }
    void setBind(kyGeoAttribBinding binding) { m_binding = binding; }
    kyGeoAttribBinding getBind() const { return m_binding; }
    void setNormalized(bool on) { m_normalized = on ? 1 : 0; }
    bool getNormalized() const { return m_normalized != 0; }

protected:
    unsigned int m_listIndex = 1;
    kyGeoAttribBinding m_binding = KY_GEO_ATTRIB_BIND_PER_VERTEX;
    unsigned char m_normalized = 0;
};

/// The layout and the constant-attribute call of one element type, with the
/// type record of its list class.
template <class T>
struct kyVertexAttributeTraits;

#define KY_VERTEX_ATTRIBUTE_TRAITS(T)                                                                                  \
    template <>                                                                                                        \
    struct KYGRAPH_EXPORT kyVertexAttributeTraits<T>                                                                   \
    {                                                                                                                  \
        static kyType s_type;                                                                                          \
        static const int components;                                                                                   \
        static const kyEnum glType;                                                                                    \
        static void send(unsigned int index, const T& value);                                                          \
    }
KY_VERTEX_ATTRIBUTE_TRAITS(short);
KY_VERTEX_ATTRIBUTE_TRAITS(int);
KY_VERTEX_ATTRIBUTE_TRAITS(unsigned int);
KY_VERTEX_ATTRIBUTE_TRAITS(float);
KY_VERTEX_ATTRIBUTE_TRAITS(double);
KY_VERTEX_ATTRIBUTE_TRAITS(kyVec2_<float>);
KY_VERTEX_ATTRIBUTE_TRAITS(kyVec3_<float>);
KY_VERTEX_ATTRIBUTE_TRAITS(kyVec4_<float>);
KY_VERTEX_ATTRIBUTE_TRAITS(kyXY<short>);
#undef KY_VERTEX_ATTRIBUTE_TRAITS

/// A list of values of one element type.
template <class T>
class kyVertexAttributeListTemplate : public kyVertexAttributeList
{
public:
    typedef kyVertexAttributeTraits<T> Traits;

    static kyType* getClassType() { return &Traits::s_type; }
    kyType* getType() const override { return &Traits::s_type; }
    kyReference* clone() const override { return new kyVertexAttributeListTemplate(*this); }

    void activate() override
    {
        const void* first = m_values.getSize() ? static_cast<const void*>(&m_values.get(0)) : nullptr;
        kyGraphicsAbstractionLayer::imp_kyVertexAttribPointer(m_listIndex, Traits::components, Traits::glType,
                                                              m_normalized, 0, first);
        kyGraphicsAbstractionLayer::imp_kyEnableVertexAttribArray(m_listIndex);
    }
    void activateIndex(unsigned int index) override
    {
        if (index < m_values.getSize())
            Traits::send(m_listIndex, m_values.get(index));
    }

    kyArray<T>& getValues() { return m_values; }
    const kyArray<T>& getValues() const { return m_values; }

private:
    kyArray<T> m_values;
};

#endif
