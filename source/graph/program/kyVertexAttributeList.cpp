#include "kyVertexAttributeList.h"

KY_DEFINE_TYPE(kyVertexAttributeList, kyObject);

void kyVertexAttributeList::deactivate() { kyGraphicsAbstractionLayer::imp_kyDisableVertexAttribArray(m_listIndex); }

typedef kyGraphicsAbstractionLayer kyAttributeLayer;

#define KY_VERTEX_ATTRIBUTE_TYPE(T, name, count, type)                                                                 \
    kyType kyVertexAttributeTraits<T>::s_type(&kyVertexAttributeList::s_type, name);                                   \
    const int kyVertexAttributeTraits<T>::components = count;                                                          \
    const kyEnum kyVertexAttributeTraits<T>::glType = type

KY_VERTEX_ATTRIBUTE_TYPE(short, "kyVertexAttributeList<kyInt16>", 1, 0x1402);
KY_VERTEX_ATTRIBUTE_TYPE(int, "kyVertexAttributeList<kyInt32>", 1, 0x1404);
KY_VERTEX_ATTRIBUTE_TYPE(unsigned int, "kyVertexAttributeList<kyUInt32>", 1, 0x1405);
KY_VERTEX_ATTRIBUTE_TYPE(float, "kyVertexAttributeList<kyFloat>", 1, 0x1406);
KY_VERTEX_ATTRIBUTE_TYPE(double, "kyVertexAttributeList<kyDouble>", 1, 0x140A);
KY_VERTEX_ATTRIBUTE_TYPE(kyVec2_<float>, "kyVertexAttributeList<kyVec2>", 2, 0x1406);
KY_VERTEX_ATTRIBUTE_TYPE(kyVec3_<float>, "kyVertexAttributeList_<kyVec3>", 3, 0x1406);
KY_VERTEX_ATTRIBUTE_TYPE(kyVec4_<float>, "kyVertexAttributeList<kyVec4>", 4, 0x1406);
KY_VERTEX_ATTRIBUTE_TYPE(kyXY<short>, "kyVertexAttributeList<kyInt16XY>", 2, 0x1402);
#undef KY_VERTEX_ATTRIBUTE_TYPE

void kyVertexAttributeTraits<short>::send(unsigned int index, const short& value)
{
    kyAttributeLayer::imp_kyVertexAttrib1sv(index, &value);
}
void kyVertexAttributeTraits<int>::send(unsigned int index, const int& value)
{
    const float converted = static_cast<float>(value);
    kyAttributeLayer::imp_kyVertexAttrib1fv(index, &converted);
}
void kyVertexAttributeTraits<unsigned int>::send(unsigned int index, const unsigned int& value)
{
    const double converted = static_cast<double>(value);
    kyAttributeLayer::imp_kyVertexAttrib1dv(index, &converted);
}
void kyVertexAttributeTraits<float>::send(unsigned int index, const float& value)
{
    kyAttributeLayer::imp_kyVertexAttrib1fv(index, &value);
}
void kyVertexAttributeTraits<double>::send(unsigned int index, const double& value)
{
    kyAttributeLayer::imp_kyVertexAttrib1dv(index, &value);
}
void kyVertexAttributeTraits<kyVec2_<float>>::send(unsigned int index, const kyVec2_<float>& value)
{
    kyAttributeLayer::imp_kyVertexAttrib2fv(index, &value.x);
}
void kyVertexAttributeTraits<kyVec3_<float>>::send(unsigned int index, const kyVec3_<float>& value)
{
    kyAttributeLayer::imp_kyVertexAttrib3fv(index, &value.x);
}
void kyVertexAttributeTraits<kyVec4_<float>>::send(unsigned int index, const kyVec4_<float>& value)
{
    kyAttributeLayer::imp_kyVertexAttrib4fv(index, &value.x);
}
void kyVertexAttributeTraits<kyXY<short>>::send(unsigned int index, const kyXY<short>& value)
{
    kyAttributeLayer::imp_kyVertexAttrib2sv(index, &value.x);
}
