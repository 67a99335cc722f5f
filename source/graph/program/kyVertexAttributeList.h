#ifndef KYVERTEXATTRIBUTELIST_H
#define KYVERTEXATTRIBUTELIST_H

#include "kyArray.h"
#include "kyGeoAttribBinding.h"
#include "kyGraphExport.h"
#include "kyXY.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyObject.h"
#include "kyVec.h"

/// Feeds one generic vertex attribute of a GLSL program from an array of
/// per-vertex values: as a client array (activate/deactivate) or one value
/// at a time as the attribute's current value (activateIndex). A new list
/// feeds attribute 1 per vertex, not normalized.
///
/// Record (the data of an object chunk): the object part, then the values as
/// a var-uint count and the elements, little-endian at the element type's
/// own width. Index, binding and normalized flag are not stored: a list read
/// back has a new list's. A count the stream cannot hold ends the record with
/// the values unchanged.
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
    /// The number of values the list holds; a list that cannot tell answers
    /// 0xFFFFFFFF and is not checked against the vertices before drawing.
    virtual unsigned int getValueCount() const { return 0xFFFFFFFFu; }

    /// The record of the list's element type (see the class notes).
    void write(kySerializeAdapter* adapter) override = 0;
    void read(kySerializeAdapter* adapter) override = 0;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override = 0;

    void setListIndex(unsigned int index) { m_listIndex = index; }
    unsigned int getListIndex() const { return m_listIndex; }
    void setBind(kyGeoAttribBinding binding) { m_binding = binding; }
    kyGeoAttribBinding getBind() const { return m_binding; }
    void setNormalized(bool on) { m_normalized = on ? 1 : 0; }
    bool getNormalized() const { return m_normalized != 0; }

protected:
    unsigned int m_listIndex = 1;
    kyGeoAttribBinding m_binding = KY_BIND_PER_VERTEX;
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
    unsigned int getValueCount() const override { return m_values.getSize(); }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// The object part sized on adapter (so that user-data objects count as
    /// the adapter will write them), the count and the elements.
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    /// The names "kyVertexAttributeList<kyVec2>" and
    /// "kyVertexAttributeList<kyVec4>" hash alike, so the two lists share one
    /// factory key and are told apart by their records: the element width
    /// that the record's size leaves for its count of values. A record that
    /// cannot tell (no values) reads as the two-component list.
    bool sharesFactoryKey() const override;
    bool isStreamRecord(const unsigned char* data, unsigned int available, unsigned int size) const override;

private:
    kyArray<T> m_values;
};

/// The element width, 8 or 16 bytes, a two- or four-component float list
/// record of size bytes holds (data: its first available bytes); 0 when the
/// record does not tell (no values, or bytes that fit neither).
KYGRAPH_EXPORT unsigned int kyVertexAttributeRecordElementSize(const unsigned char* data, unsigned int available,
                                                              unsigned int size);

/// Registers the object-stream factories of the nine lists (also done when
/// the library is loaded).
KYGRAPH_EXPORT void kyRegisterVertexAttributeListFactories();

extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<short>;
extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<int>;
extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<unsigned int>;
extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<float>;
extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<double>;
extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<kyVec2_<float>>;
extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<kyVec3_<float>>;
extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<kyVec4_<float>>;
extern template class KYGRAPH_EXPORT kyVertexAttributeListTemplate<kyXY<short>>;

#endif
