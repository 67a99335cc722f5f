// The object-stream record of kyGeometry.

#include "kyGeometry.h"

#include "implementation/kyGeometryStream.h"

namespace {

/// Adapter flag: read geometry uses display lists whatever its record says.
constexpr unsigned long long RECORD_DISPLAY_LISTS = 0x80000ull;
/// Texture units and bindings are counted in one byte.
constexpr unsigned int RECORD_MAX_UNITS = 255;

// Decides whether the three closing bytes belong to the record, which they do from adapter version
// 5 on. A null adapter counts as the newest layout, so a size asked for without one includes them.
bool recordHasTail(kySerializeAdapter* adapter)
{
    return !adapter || adapter->getAdapterVersion() >= 5;
}

} // namespace

// The field order here is the format: readGeometryPart takes the same fields in the same order,
// and getDataSize adds up the same bytes. A change to one needs the matching change in the other
// two.
void kyGeometry::write(kySerializeAdapter* adapter)
{
    // Both counts are stored in one byte, so 256 would be written as 0 and the reader would take
    // the following bytes for the wrong fields. The test comes before the node's own record, so a
    // refused geometry writes nothing here.
    if (m_texCoordinates.getSize() > RECORD_MAX_UNITS || m_texBindings.getSize() > RECORD_MAX_UNITS) {
        adapter->setError(
            kyString::formatString("Geometry %s has more than 255 texture units or bindings", getName()));
        return;
    }
    kyNode::write(adapter);
    kyGraphStream::put(adapter, m_pointSize);
    kyGraphStream::put(adapter, m_lineWidth);
    const unsigned char head[5] = {
        static_cast<unsigned char>(getGeoPrimType()), static_cast<unsigned char>(getNormalBind()),
        static_cast<unsigned char>(getColorBind()), static_cast<unsigned char>(useDisplayList() ? 1 : 0),
        static_cast<unsigned char>(m_texBindings.getSize())};
    adapter->write(head, 5);
    for (unsigned int i = 0; i < m_texBindings.getSize(); ++i)
        adapter->write(static_cast<unsigned char>(m_texBindings.get(i)));
    kyGeometryStream::putArray(adapter, m_primLengths);
    kyGeometryStream::putArray(adapter, m_coordinates);
    kyGeometryStream::putArray(adapter, m_colors);
    kyGeometryStream::putArray(adapter, m_normals);
    kyGeometryStream::putArray(adapter, m_indices);
    kyGeometryStream::putVarUInt(adapter, m_weights.getSize());
    for (unsigned int i = 0; i < m_weights.getSize(); ++i)
        m_weights.get(i).write(adapter);
    adapter->write(static_cast<unsigned char>(m_texCoordinates.getSize()));
    for (unsigned int unit = 0; unit < m_texCoordinates.getSize(); ++unit)
        kyGeometryStream::putArray(adapter, m_texCoordinates.get(unit));
    kyGeometryStream::putArray(adapter, m_edges);
    m_attributeLists.write(adapter);
    if (recordHasTail(adapter)) {
        const unsigned char tail[3] = {static_cast<unsigned char>(usePerfectWeightedNormals() ? 1 : 0),
                                       static_cast<unsigned char>(smoothAllWeightedNormals() ? 1 : 0), 1};
        adapter->write(tail, 3);
    }
}

unsigned int kyGeometry::getDataSize(kySerializeAdapter* adapter) const
{
    // The 13 is 8 bytes for point size and line width plus the 5 head bytes. Each texture binding
    // adds one byte, so two bindings make it 15.
    unsigned int size = kyNode::getDataSize(adapter) + 13 + m_texBindings.getSize();
    size += kyGeometryStream::arraySize(m_primLengths) + kyGeometryStream::arraySize(m_coordinates) +
            kyGeometryStream::arraySize(m_colors) + kyGeometryStream::arraySize(m_normals) +
            kyGeometryStream::arraySize(m_indices);
    size += kyGeometryStream::varUIntSize(m_weights.getSize());
    for (unsigned int i = 0; i < m_weights.getSize(); ++i)
        size += m_weights.get(i).getDataSize();
    size += 1;
    for (unsigned int unit = 0; unit < m_texCoordinates.getSize(); ++unit)
        size += kyGeometryStream::arraySize(m_texCoordinates.get(unit));
    size += kyGeometryStream::arraySize(m_edges);
    size += m_attributeLists.getDataSize(adapter);
    if (recordHasTail(adapter))
        size += 3;
    return size;
}

void kyGeometry::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    readGeometryPart(adapter);
}

// Returns false at the first field that cannot be taken. Fields assigned before that keep their
// new values, as nothing is rolled back.
bool kyGeometry::readGeometryPart(kySerializeAdapter* adapter)
{
    if (!kyGraphStream::take(adapter, m_pointSize) || !kyGraphStream::take(adapter, m_lineWidth))
        return false;
    unsigned char head[5];
    for (unsigned char& byte : head) {
        if (!kyGeometryStream::takeByte(adapter, byte))
            return false;
    }
    setPackedPrimType(head[0]);
    setPackedBinding(NORMAL_SHIFT, head[1]);
    setPackedBinding(COLOR_SHIFT, head[2]);
    // Either the record's byte or the adapter flag turns display lists on. Otherwise the bit is
    // cleared, so an earlier setting of this object does not survive the read.
    if (head[3] != 0 || (adapter->getAdapterFlags() & RECORD_DISPLAY_LISTS))
        m_flags |= FLAG_USE_DISPLAY_LIST;
    else
        m_flags &= static_cast<unsigned char>(~FLAG_USE_DISPLAY_LIST);

    const unsigned int bindings = head[4];
    // Checking the length for the whole run first is what lets the loop below ignore the result of
    // takeByte.
    if (adapter->length() < bindings)
        return false;
    m_texBindings.setSize(bindings);
    for (unsigned int i = 0; i < bindings; ++i) {
        unsigned char binding = 0;
        kyGeometryStream::takeByte(adapter, binding);
        m_texBindings[i] = static_cast<kyGeoAttribBinding>(binding);
    }

    if (!kyGeometryStream::takeArray(adapter, m_primLengths) || !kyGeometryStream::takeArray(adapter, m_coordinates) ||
        !kyGeometryStream::takeArray(adapter, m_colors) || !kyGeometryStream::takeArray(adapter, m_normals) ||
        !kyGeometryStream::takeArray(adapter, m_indices))
        return false;

    // Weights: each record takes at least its count byte.
    if (adapter->length() == 0)
        return false;
    unsigned long long weightCount = 0;
    // Requiring one byte per weight record refuses an oversized count before the array is
    // allocated.
    if (!kyGeometryStream::takeVarUInt(adapter, weightCount) || !kyGeometryStream::fits(adapter, weightCount, 1))
        return false;
    {
        // The lists are read into a local array and swapped in only when complete, so a failure
        // midway leaves m_weights as it was. Their number is not compared with the vertices here;
        // updateWeightInfo does that before blending.
        kyArray<kyWeight> weights(static_cast<unsigned int>(weightCount));
        for (unsigned int i = 0; i < weights.getSize(); ++i) {
            if (!weights[i].read(adapter))
                return false;
        }
        m_weights.swap(weights);
    }

    unsigned char units = 0;
    if (!kyGeometryStream::takeByte(adapter, units) || adapter->length() < units)
        return false;
    m_texCoordinates.setSize(units);
    for (unsigned int unit = 0; unit < units; ++unit) {
        if (!kyGeometryStream::takeArray(adapter, m_texCoordinates[unit]))
            return false;
    }

    unsigned long long edgeCount = 0;
    if (!kyGeometryStream::takeVarUInt(adapter, edgeCount) || !kyGeometryStream::fits(adapter, edgeCount, 1))
        return false;
    m_edges.setSize(static_cast<unsigned int>(edgeCount));
    // With no edges there is no element 0 whose address could be taken.
    if (edgeCount)
        kyGeometryStream::takeElements(adapter, &m_edges[0], static_cast<unsigned int>(edgeCount));

    if (!m_attributeLists.read(adapter))
        return false;

    // Records before version 5 end here and leave both normal settings unchanged. In the tail only
    // bit 0 of the first two bytes counts, so 3 reads as on and 2 as off; the third byte is taken
    // but not used.
    if (adapter->getAdapterVersion() >= 5) {
        unsigned char tail[3];
        for (unsigned char& byte : tail) {
            if (!kyGeometryStream::takeByte(adapter, byte))
                return false;
        }
        usePerfectWeightedNormals((tail[0] & 1) != 0);
        smoothAllWeightedNormals((tail[1] & 1) != 0);
    }
    return true;
}
