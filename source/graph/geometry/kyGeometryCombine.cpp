// Merging geometry to cut draw calls: collecting compatible geometries into
// a host (combineGeometry), appending their arrays in one pass
// (combineFinalGeometry), and joining the strips of one strip geometry into
// a single strip with repeated vertices (combineInternalGeometry).

#include "kyGeometry.h"

#include <vector>

namespace {

/// Overall or per primitive: bindings the optimizer may first expand.
bool combineIsCoarse(kyGeoAttribBinding binding)
{
    return binding == KY_BIND_OVERALL || binding == KY_BIND_PER_PRIM;
}

/// Lines, triangles and quads count vertices (or indices) per primitive;
/// every other type counts its primitive lengths.
unsigned int combinePrimitiveCount(const kyGeometry& geometry)
{
    const unsigned int vertices = geometry.getIndexArray().getSize() ? geometry.getIndexArray().getSize()
                                                                     : geometry.getCoordinateArray().getSize();
    switch (geometry.getGeoPrimType()) {
    case KY_PRIM_LINES:
        return vertices / 2;
    case KY_PRIM_TRIS:
        return vertices / 3;
    case KY_PRIM_QUADS:
        return vertices / 4;
    default:
        return geometry.getPrimLengthArray().getSize();
    }
}

/// An overall-bound array of at least one entry becomes count copies of its
/// first entry.
template <class T>
kyArray<T> combineRepeated(const kyArray<T>& array, unsigned int count)
{
    kyArray<T> out(count);
    for (unsigned int i = 0; i < count; ++i)
        out[i] = array.get(0);
    return out;
}

/// Expands an overall normal and an overall colour of geometry to one per
/// primitive when it has at most 20 primitives; an array asked only when
/// the host's binding allows it (hostNormal and hostColor).
void combineExpandOverall(kyGeometry& geometry, bool normals, bool colors)
{
    const unsigned int count = combinePrimitiveCount(geometry);
    if (count > 20)
        return;
    if (normals && geometry.getNormalBind() == KY_BIND_OVERALL && geometry.getNormalArray().getSize() != 0) {
        geometry.setNormalArray(combineRepeated(geometry.getNormalArray(), count));
        geometry.setNormalBind(KY_BIND_PER_PRIM);
    }
    if (colors && geometry.getColorBind() == KY_BIND_OVERALL && geometry.getColorArray().getSize() != 0) {
        geometry.setColorArray(combineRepeated(geometry.getColorArray(), count));
        geometry.setColorBind(KY_BIND_PER_PRIM);
    }
}

/// Whether first entries of two overall-bound arrays match (an empty array
/// matches nothing).
template <class T>
bool combineSameFirst(const kyArray<T>& a, const kyArray<T>& b)
{
    return a.getSize() != 0 && b.getSize() != 0 && a.get(0) == b.get(0);
}

bool combineCompatible(const kyGeometry& host, const kyGeometry& other)
{
    if (host.getGeoPrimType() != other.getGeoPrimType() || host.getNormalBind() != other.getNormalBind() ||
        host.getColorBind() != other.getColorBind())
        return false;
    if (host.getNormalBind() == KY_BIND_OVERALL && !combineSameFirst(host.getNormalArray(), other.getNormalArray()))
        return false;
    if (host.getColorBind() == KY_BIND_OVERALL && !combineSameFirst(host.getColorArray(), other.getColorArray()))
        return false;
    if (host.getTextureUnits() != other.getTextureUnits() ||
        host.getTexBindArray().getSize() != other.getTexBindArray().getSize())
        return false;
    for (unsigned int unit = 0; unit < host.getTexBindArray().getSize(); ++unit)
        if (host.getTexBindArray().get(unit) != other.getTexBindArray().get(unit))
            return false;
    return (host.getIndexArray().getSize() != 0) == (other.getIndexArray().getSize() != 0);
}

/// Appends the arrays of one geometry after another, in list order; arrays
/// of the collected geometries bound overall are left out (the host's first
/// entry stands for all).
template <class T>
struct kyCombineAppend
{
    kyArray<T> out;
    unsigned int at = 0;

    void size(unsigned int n) { out.setSize(n); }
    void add(const kyArray<T>& in)
    {
        for (unsigned int i = 0; i < in.getSize(); ++i)
            out[at++] = in.get(i);
    }
};

/// The geometries of the combine list in order.
std::vector<kyGeometry*> combineCollected(kyRefList<kyGeometry>& list)
{
    std::vector<kyGeometry*> out;
    kyListIterator<kyGeometry> it(list);
    while (kyGeometry* geometry = it.iterate())
        out.push_back(geometry);
    return out;
}

} // namespace

unsigned char kyGeometry::combineGeometry(kyGeometry* other, unsigned char convert)
{
    if (!other || other == this)
        return 0;
    if (hasActiveVertexAttributeList() || other->hasActiveVertexAttributeList() ||
        m_pointSize != other->m_pointSize || m_lineWidth != other->m_lineWidth)
        return 0;
    // Weights and edge flags are not merged: they would no longer match the
    // merged vertices.
    if (m_weights.getSize() || other->m_weights.getSize() || m_edges.getSize() || other->m_edges.getSize())
        return 0;
    if (convert) {
        if ((combineIsCoarse(getNormalBind()) || combineIsCoarse(getColorBind())) &&
            (m_coordinates.getSize() < 6 || getGeoPrimType() == KY_PRIM_TRIS))
            optimize(KY_GEO_OPTIMIZE_TRIANGLES | KY_GEO_OPTIMIZE_KEEP_EDGES);
        if (getGeoPrimType() == KY_PRIM_TRIS &&
            (combineIsCoarse(other->getNormalBind()) || combineIsCoarse(other->getColorBind())) &&
            (other->m_coordinates.getSize() < 6 || other->getGeoPrimType() == KY_PRIM_TRIS))
            other->optimize(KY_GEO_OPTIMIZE_TRIANGLES | KY_GEO_OPTIMIZE_KEEP_EDGES);
    }
    combineExpandOverall(*this, true, true);
    combineExpandOverall(*other, getNormalBind() != KY_BIND_OVERALL, getColorBind() != KY_BIND_OVERALL);
    if (!combineCompatible(*this, *other))
        return 0;
    getCombineList()->append(other);
    return 1;
}

void kyGeometry::combineFinalGeometry(unsigned char optimizeAfter)
{
    if (!m_combineList) {
        if (optimizeAfter)
            optimize(KY_GEO_OPTIMIZE_KEEP_EDGES);
        return;
    }
    const std::vector<kyGeometry*> collected = combineCollected(*m_combineList);
    kyCombineAppend<kyVec3> coordinates, normals;
    kyCombineAppend<kyVec4> colors;
    kyCombineAppend<unsigned int> indices, lengths;
    std::vector<kyCombineAppend<kyVec2>> units(m_texCoordinates.getSize());

    unsigned int sizes[5] = {m_coordinates.getSize(), m_normals.getSize(), m_colors.getSize(), m_indices.getSize(),
                             m_primLengths.getSize()};
    std::vector<unsigned int> unitSizes(units.size());
    for (unsigned int u = 0; u < units.size(); ++u)
        unitSizes[u] = m_texCoordinates.get(u).getSize();
    for (const kyGeometry* g : collected) {
        sizes[0] += g->m_coordinates.getSize();
        sizes[1] += g->getNormalBind() != KY_BIND_OVERALL ? g->m_normals.getSize() : 0;
        sizes[2] += g->getColorBind() != KY_BIND_OVERALL ? g->m_colors.getSize() : 0;
        sizes[3] += g->m_indices.getSize();
        sizes[4] += g->m_primLengths.getSize();
        for (unsigned int u = 0; u < units.size() && u < g->m_texCoordinates.getSize(); ++u)
            unitSizes[u] += g->getTexBind(u) != KY_BIND_OVERALL ? g->m_texCoordinates.get(u).getSize() : 0;
    }
    coordinates.size(sizes[0]);
    normals.size(sizes[1]);
    colors.size(sizes[2]);
    indices.size(sizes[3]);
    lengths.size(sizes[4]);
    for (unsigned int u = 0; u < units.size(); ++u)
        units[u].size(unitSizes[u]);

    coordinates.add(m_coordinates);
    normals.add(m_normals);
    colors.add(m_colors);
    indices.add(m_indices);
    lengths.add(m_primLengths);
    for (unsigned int u = 0; u < units.size(); ++u)
        units[u].add(m_texCoordinates.get(u));
    for (const kyGeometry* g : collected) {
        const unsigned int shift = coordinates.at;
        coordinates.add(g->m_coordinates);
        for (unsigned int i = 0; i < g->m_indices.getSize(); ++i)
            indices.out[indices.at++] = g->m_indices.get(i) + shift;
        lengths.add(g->m_primLengths);
        if (g->getNormalBind() != KY_BIND_OVERALL)
            normals.add(g->m_normals);
        if (g->getColorBind() != KY_BIND_OVERALL)
            colors.add(g->m_colors);
        for (unsigned int u = 0; u < units.size() && u < g->m_texCoordinates.getSize(); ++u)
            if (g->getTexBind(u) != KY_BIND_OVERALL)
                units[u].add(g->m_texCoordinates.get(u));
    }
    m_coordinates.swap(coordinates.out);
    m_normals.swap(normals.out);
    m_colors.swap(colors.out);
    m_indices.swap(indices.out);
    m_primLengths.swap(lengths.out);
    for (unsigned int u = 0; u < units.size(); ++u)
        m_texCoordinates[u].swap(units[u].out);

    delete m_combineList;
    m_combineList = nullptr;
    if (optimizeAfter)
        optimize(KY_GEO_OPTIMIZE_SPLIT_BINDINGS | KY_GEO_OPTIMIZE_KEEP_EDGES);
    setDirtyNodeData(true);
    // A host that had buffers, lists or a spatial index must not keep
    // drawing its old arrays.
    updateGeomInternals();
}

// --- Joining strips ------------------------------------------------------------------------

namespace {

/// The length of the joined strip, or 0 when a strip is empty or the strips
/// run past count entries.
unsigned int combineJoinedLength(const kyArray<unsigned int>& lengths, unsigned int count)
{
    unsigned long long total = 0, out = 0;
    for (unsigned int s = 0; s < lengths.getSize(); ++s) {
        const unsigned int n = lengths.get(s);
        if (n == 0)
            return 0;
        total += n;
        out += n;
        if (s + 1 < lengths.getSize())
            out += (out & 1u) ? 3 : 2;
    }
    if (total > count || out > 0xFFFFFFFFull)
        return 0;
    return static_cast<unsigned int>(out);
}

/// The strips of in (lengths) as one: each strip's entries, then, before the
/// next strip, the strip's last entry and the next one's first, and that
/// first once more when the output had an odd length before the two, so that
/// every strip starts at an even place and keeps its winding.
template <class T>
void combineJoin(kyArray<T>& in, const kyArray<unsigned int>& lengths, unsigned int joined)
{
    kyArray<T> out(joined);
    unsigned int at = 0, from = 0;
    for (unsigned int s = 0; s < lengths.getSize(); ++s) {
        const unsigned int n = lengths.get(s);
        for (unsigned int i = 0; i < n; ++i)
            out[at++] = in.get(from + i);
        from += n;
        if (s + 1 == lengths.getSize())
            break;
        const bool odd = (at & 1u) != 0;
        out[at++] = in.get(from - 1);
        out[at++] = in.get(from);
        if (odd)
            out[at++] = in.get(from);
    }
    in.swap(out);
}

} // namespace

void kyGeometry::combineInternalGeometry()
{
    if (hasActiveVertexAttributeList() || getColorBind() == KY_BIND_PER_PRIM || getNormalBind() == KY_BIND_PER_PRIM)
        return;
    for (unsigned int u = 0; u < m_texBindings.getSize(); ++u)
        if (m_texBindings.get(u) == KY_BIND_PER_PRIM)
            return;
    const kyGeoPrimType type = getGeoPrimType();
    if ((type != KY_PRIM_TRI_STRIPS && type != KY_PRIM_FLAT_TRI_STRIPS && type != KY_PRIM_QUAD_STRIPS) ||
        m_primLengths.getSize() <= 1)
        return;

    if (m_indices.getSize()) {
        const unsigned int joined = combineJoinedLength(m_primLengths, m_indices.getSize());
        if (!joined)
            return;
        combineJoin(m_indices, m_primLengths, joined);
    } else {
        // Every array that is joined must hold the strips; otherwise nothing changes.
        const unsigned int joined = combineJoinedLength(m_primLengths, m_coordinates.getSize());
        const bool perVertexColors = getColorBind() == KY_BIND_PER_VERTEX;
        const bool perVertexNormals = getNormalBind() == KY_BIND_PER_VERTEX;
        const auto holds = [&](unsigned int count) { return combineJoinedLength(m_primLengths, count) == joined; };
        if (!joined || (m_weights.getSize() && !holds(m_weights.getSize())) ||
            (perVertexColors && !holds(m_colors.getSize())) || (m_edges.getSize() && !holds(m_edges.getSize())) ||
            (perVertexNormals && !holds(m_normals.getSize())))
            return;
        for (unsigned int u = 0; u < m_texBindings.getSize() && u < m_texCoordinates.getSize(); ++u)
            if (m_texBindings.get(u) == KY_BIND_PER_VERTEX && !holds(m_texCoordinates.get(u).getSize()))
                return;
        combineJoin(m_coordinates, m_primLengths, joined);
        if (m_weights.getSize())
            combineJoin(m_weights, m_primLengths, joined);
        if (perVertexColors)
            combineJoin(m_colors, m_primLengths, joined);
        if (m_edges.getSize())
            combineJoin(m_edges, m_primLengths, joined);
        if (perVertexNormals)
            combineJoin(m_normals, m_primLengths, joined);
        for (unsigned int u = 0; u < m_texBindings.getSize() && u < m_texCoordinates.getSize(); ++u)
            if (m_texBindings.get(u) == KY_BIND_PER_VERTEX)
                combineJoin(m_texCoordinates[u], m_primLengths, joined);
    }
    const unsigned int joinedLength = m_indices.getSize() ? m_indices.getSize() : m_coordinates.getSize();
    m_primLengths.setSize(1);
    m_primLengths[0] = joinedLength;
    setDirtyNodeData(true);
    updateGeomInternals();
}
