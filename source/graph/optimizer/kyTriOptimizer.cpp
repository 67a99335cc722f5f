/*
 * Turns a non-indexed triangle list into triangle strips when that costs less, or just raises its
 * bindings to per vertex when the level asks for it. A strip run copies the arrays into triangle
 * corners, links triangles whose shared edge carries matching attributes, grows strips from
 * triangles with few remaining neighbours and rewrites the geometry from them. The steps share the
 * pooled run data, the index table and four sets of available triangles by neighbour count, so
 * their order in optimize is fixed, and the run is released after the write-back has read it.
 */
#include "kyTriOptimizer.h"

#include "kyGeometry.h"
#include "kyRefNormalDict.h"
#include "implementation/kyOptimizerExpansion.h"
#include "implementation/kyTriCountIndex.h"

namespace {

// findNeighbour walks the buckets of this dictionary directly, so it depends on the entries of a
// bucket being sorted by ascending hash.
typedef kyRefDict<kyVec3_<float>, kyTriangle> TriOptCornerDict;

/// The element of an attribute array that a binding gives corner k of
/// triangle t (coordinate v): overall the first, per primitive the
/// triangle's, per vertex the corner's own.
template <class V>
const V& triOptPick(const kyArray<V>& array, int binding, unsigned int t, unsigned int v)
{
    return array.get(binding == KY_BIND_OVERALL ? 0 : (binding == KY_BIND_PER_PRIM ? t : v));
}

bool triOptSameCoordinates(const kyArray<kyVec2>& a, const kyArray<kyVec2>& b)
{
    if (a.getSize() != b.getSize())
        return false;
    for (unsigned int i = 0; i < a.getSize(); ++i) {
        if (!(a.get(i) == b.get(i)))
            return false;
    }
    return true;
}

/// Slot of the edge between corners a and b of a triangle (adjacent indices).
unsigned int triOptEdgeSlot(unsigned int a, unsigned int b)
{
    // Slot i names the edge from corner i to corner i + 1, so corners 2 and 0 give slot 2 in
    // either order. The two corners must differ.
    return ((a + 1) % 3 == b) ? a : b;
}

/// The neighbour of current across the edge of its corners keep and other
/// (adjacent), or null; keep's corner index in it and its third corner's.
kyTriangle* triOptCross(kyTriangle* current, unsigned int keep, unsigned int other, unsigned int& mappedKeep,
                        unsigned int& third)
{
    const unsigned int slot = triOptEdgeSlot(keep, other);
    kyTriangle* n = current->m_neighbours[slot];
    if (!n)
        return nullptr;
    // The edge runs the other way in n: current's corner slot sits at n's
    // corner j + 1, current's corner slot + 1 at n's corner j.
    const unsigned int j = current->m_backSlot[slot];
    // With keep 2 and other 1 the slot is 1. If the back slot j is 0, the neighbour's corner 0
    // lies on current's corner 2 and its corner 1 on current's corner 1, so keep maps to 0 and the
    // new corner is 2.
    mappedKeep = (keep == slot) ? (j + 1) % 3 : j;
    third = (j + 2) % 3;
    return n;
}

/// A binding's rule in the write-back: leaving the strip's own value makes it
/// per vertex; leaving the geometry's value makes an overall binding per
/// strip (per vertex when bindings split).
template <class V>
void triOptRaise(int& binding, const V& value, const V& stripValue, const V& globalValue, bool split)
{
    // The strip test comes first, so a value that varies inside a strip goes straight to per
    // vertex. Bindings only rise: once per vertex, neither test changes them, and a per-strip
    // binding is no longer compared with the geometry's value.
    if (binding != KY_BIND_PER_VERTEX && !(value == stripValue))
        binding = KY_BIND_PER_VERTEX;
    if (binding == KY_BIND_OVERALL && !(value == globalValue))
        binding = split ? KY_BIND_PER_VERTEX : KY_BIND_PER_PRIM;
}

/// Raises an overall or per-primitive binding of a triangle list to per
/// vertex over count coordinates.
template <class V>
bool triOptExpand(kyArray<V>& array, int binding, unsigned int count)
{
    // A per-vertex or unbound array is left alone, and false tells the caller to keep the binding
    // as it is.
    if (binding != KY_BIND_OVERALL && binding != KY_BIND_PER_PRIM)
        return false;
    // Filled aside, because one source element feeds several results: per primitive, coordinates 6
    // to 8 all read element 2.
    kyArray<V> expanded(count);
    for (unsigned int i = 0; i < count; ++i)
        expanded[i] = array.get(binding == KY_BIND_OVERALL ? 0 : i / 3);
    array.swap(expanded);
    return true;
}

// Overall and unbound arrays get nothing here; the overall value is handed to the sizing call
// before the fill. A per-strip element is rewritten with the same strip value for each vertex of
// the strip.
template <class V>
void triOptFill(kyArray<V>& array, int binding, unsigned int s, unsigned int v, const V& stripValue, const V& value)
{
    if (binding == KY_BIND_PER_PRIM)
        array[s] = stripValue;
    else if (binding == KY_BIND_PER_VERTEX)
        array[v] = value;
}

} // namespace

// The four index sets stand for 0 to 3 free neighbours. A minimum count of 4 lies above any real
// count and means that no minimum is known yet.
kyTriOptimizer::kyTriOptimizer()
    : m_geometry(nullptr), m_data(), m_level(0), m_startCandidate(nullptr), m_minimumCount(4), m_hasNormals(false),
      m_hasTexCoordinates(false), m_hasEdgeFlags(false), m_hasColors(false), m_hasWeights(false), m_units(0),
      m_byCount(new kyTriCountIndex[4])
{
}

kyTriOptimizer::~kyTriOptimizer()
{
    delete[] m_byCount;
}

void kyTriOptimizer::readFlags()
{
    kyGeometry* g = m_geometry;
    m_hasNormals = g->getNormalBind() != KY_BIND_NONE;
    m_hasColors = g->getColorBind() != KY_BIND_NONE;
    m_hasEdgeFlags = g->getEdgeArray().getSize() != 0;
    m_hasWeights = g->getWeightArray().getSize() != 0;
    const unsigned int bound = g->getTexBindArray().getSize();
    // The smaller of the two sizes keeps later reads of the unit bindings inside the binding
    // array.
    m_units = g->getTextureUnits() < bound ? g->getTextureUnits() : bound;
    // Any bound unit counts, so that no unit's per-vertex array is left
    // behind when the coordinates change; unbound units keep binding 0.
    m_hasTexCoordinates = false;
    for (unsigned int u = 0; u < m_units; ++u)
        m_hasTexCoordinates = m_hasTexCoordinates || g->getTexBindArray().get(u) != KY_BIND_NONE;
}

// Returns 1 when the bindings were expanded or strips were written, else 0. A 0 does not mean an
// untouched geometry: after rejected strips, reduceRejected may still have collapsed the colours
// or normals to one overall value.
unsigned char kyTriOptimizer::optimize(kyGeometry* geometry, kyGeoOptimizeLevel level)
{
    if (!geometry)
        return 0;
    m_geometry = geometry;
    m_level = level;
    if (level & KY_GEO_OPTIMIZE_TRIANGLES) {
        // This path makes no strips and no run data, and the primitive type stays as it was.
        expandBindings();
        return 1;
    }
    // A single triangle has no partner, and as a strip it would cost 84 against 48 by the measure
    // in writeBack.
    if (geometry->getCoordinateArray().getSize() <= 3)
        return 0;
    readFlags();
    buildTriangles();
    buildAdjacency();
    buildStrips();
    // A rejected write-back returns before it changes anything, so reduceRejected still sees the
    // original arrays.
    const bool written = writeBack();
    releaseRun();
    if (written)
        return 1;
    bool normalsDiffer = false;
    reduceRejected(normalsDiffer);
    return 0;
}

void kyTriOptimizer::releaseRun()
{
    // The strips and corner entries go back to their pools and the
    // triangles are destroyed now, not when the pooled data is next taken:
    // pooled data holds no triangles between runs.
    m_byIndex.clear();
    m_startCandidate = nullptr;
    // The index table and the start candidate point into the triangle store, so they are dropped
    // before the store is emptied. The strips must have been written by now, as they list corners
    // that live there too.
    m_data->clear();
}

// Runs without readFlags, so it limits the units itself instead of using m_units. Each array is
// expanded before its binding is changed, because the expansion reads the old binding to pick its
// elements.
void kyTriOptimizer::expandBindings()
{
    kyGeometry* g = m_geometry;
    const unsigned int n = g->getCoordinateArray().getSize();
    if (triOptExpand(g->getNormalArray(true), g->getNormalBind(), n))
        g->setNormalBind(KY_BIND_PER_VERTEX);
    if (triOptExpand(g->getColorArray(true), g->getColorBind(), n))
        g->setColorBind(KY_BIND_PER_VERTEX);
    const unsigned int bound = g->getTexBindArray().getSize();
    for (unsigned int u = 0; u < g->getTextureUnits() && u < bound; ++u) {
        if (triOptExpand(g->getTexCoordinateArray(u, true), g->getTexBind(u), n))
            g->setTexBind(KY_BIND_PER_VERTEX, u);
    }
}

void kyTriOptimizer::buildTriangles()
{
    const kyGeometry* g = m_geometry;
    const kyArray<kyVec3>& coordinates = g->getCoordinateArray();
    const kyArray<kyVec3>& normals = g->getNormalArray();
    const kyArray<kyVec4>& colors = g->getColorArray();
    const kyArray<unsigned char>& edges = g->getEdgeArray();
    const kyArray<kyWeight>& weights = g->getWeightArray();
    const int normalBind = g->getNormalBind();
    const int colorBind = g->getColorBind();
    kyTriOptimData& data = *m_data;
    // Coordinates beyond the last full triple form no triangle: 10 coordinates give 3 triangles,
    // and the tenth goes into no strip.
    const unsigned int triangles = coordinates.getSize() / 3;
    m_byIndex.assign(triangles, nullptr);
    // All of the run's triangles in one array. The store's references
    // keep the lists and the dictionary from deleting the triangles, and the
    // strips from deleting the corners they list: a strip lists the corners
    // of its triangles themselves, each corner in one strip at most.
    data.clear();
    // Each triangle is made where it is filled, in one pass over the array;
    // the reserve keeps the addresses fixed.
    data.m_triangleStore.reserve(triangles);
    for (unsigned int t = 0; t < triangles; ++t) {
        kyTriangle* triangle = &data.m_triangleStore.emplace_back();
        triangle->ref();
        for (kyVertex& corner : triangle->m_corners)
            corner.ref();
        triangle->m_index = t;
        m_byIndex[t] = triangle;
        // The corners take copies of every attribute in use. This lets writeBack resize and
        // overwrite the geometry's arrays without losing values it has yet to write.
        for (unsigned int k = 0; k < 3; ++k) {
            const unsigned int v = 3 * t + k;
            kyVertex& corner = triangle->m_corners[k];
            corner.m_position = coordinates.get(v);
            if (m_hasColors)
                corner.m_color = triOptPick(colors, colorBind, t, v);
            if (m_hasNormals)
                corner.m_normal = triOptPick(normals, normalBind, t, v);
            // Edge flags and weights have no binding to consult; they are read by coordinate
            // whenever their array is not empty.
            if (m_hasEdgeFlags)
                corner.m_edgeFlag = edges.get(v);
            if (m_hasWeights)
                corner.m_weight = weights.get(v);
            if (m_hasTexCoordinates) {
                // One slot per unit, bound or not, so that a unit number indexes this list
                // directly in the comparisons and in the write-back.
                corner.m_texCoordinates.setSize(m_units);
                for (unsigned int u = 0; u < m_units; ++u) {
                    const int binding = g->getTexBind(u);
                    if (binding != KY_BIND_NONE)
                        corner.m_texCoordinates[u] = triOptPick(g->getTexCoordinateArray(u), binding, t, v);
                }
            }
        }
        // A triangle is entered once under each of its corners, so the search for an edge can
        // start from whichever corner begins that edge.
        for (unsigned int k = 0; k < 3; ++k)
            data.m_corners.enter(triangle->m_corners[k].m_position, triangle);
        data.m_triangles.append(triangle);
    }
}

// Decides whether two corners at one position can become a single strip vertex. Comparison is
// exact, so a hard edge or texture seam separates strips. Edge flags and weights are not compared:
// a shared vertex carries those of the corner the strip lists.
bool kyTriOptimizer::cornersAgree(const kyVertex& a, const kyVertex& b) const
{
    if (m_hasColors && !(a.m_color == b.m_color))
        return false;
    if (m_hasNormals && !(a.m_normal == b.m_normal))
        return false;
    if (m_hasTexCoordinates && !triOptSameCoordinates(a.m_texCoordinates, b.m_texCoordinates))
        return false;
    return true;
}

// Looks for a triangle that runs along the edge in the opposite direction, meaning that both wind
// the same way, with matching attributes at both ends. The first match is returned even if its
// edge is already paired; the caller has to test that.
kyTriangle* kyTriOptimizer::findNeighbour(kyTriangle* f, unsigned int edge, unsigned int& slot)
{
    const kyVertex& p = f->m_corners[edge];
    const kyVertex& q = f->m_corners[(edge + 1) % 3];
    // An edge of zero length is never linked, so a collapsed triangle cannot be joined through it.
    if (p.m_position == q.m_position)
        return nullptr;
    const TriOptCornerDict& corners = m_data->m_corners;
    const unsigned int hash = kyDictKeyTraits<kyVec3_<float>>::hash(p.m_position);
    const unsigned int buckets = corners.getHashSize();
    const TriOptCornerDict::Bucket* bucket = buckets ? corners.getBucket(hash % buckets) : nullptr;
    if (!bucket)
        return nullptr;
    // The entries under P in insertion order: one bucket walk per edge.
    for (auto* node = bucket->getFirstNode(); node && node->m_item; node = node->m_next) {
        const TriOptCornerDict::Entry* entry = node->m_item;
        if (entry->getHash() != hash) {
            // Entries are in ascending hash order, so a larger hash ends the search. Different
            // positions can share a hash, which is why the key is compared as well.
            if (entry->getHash() > hash)
                break;
            continue;
        }
        kyTriangle* g = entry->getItem();
        if (g == f || !g || !(entry->getKey() == p.m_position))
            continue;
        for (unsigned int k = 0; k < 3; ++k) {
            const kyVertex& gp = g->m_corners[k];
            // The edge must end at P in the candidate, so the corner before k is compared with Q.
            // A match at k = 0 means corners 2 and 0, hence slot 2.
            const kyVertex& gq = g->m_corners[(k + 2) % 3];
            if (!(gp.m_position == p.m_position) || !(gq.m_position == q.m_position))
                continue;
            if (!cornersAgree(p, gp) || !cornersAgree(q, gq))
                continue;
            // G holds the edge Q->P as corners k-1 -> k.
            slot = (k + 2) % 3;
            return g;
        }
    }
    return nullptr;
}

// Links are made in pairs, each side storing the other triangle and the slot of the shared edge
// there, so that triOptCross need not search. Both counts rise together and equal the number of
// filled slots.
void kyTriOptimizer::buildAdjacency()
{
    m_minimumCount = 4;
    for (auto* node = m_data->m_triangles.getFirstNode(); node && node->m_item; node = node->m_next) {
        kyTriangle* f = node->m_item;
        for (unsigned int edge = 0; edge < 3; ++edge) {
            // The slot may already have been filled from the other side when an earlier triangle
            // was visited.
            if (f->m_neighbours[edge])
                continue;
            unsigned int slot = 0;
            kyTriangle* g = findNeighbour(f, edge, slot);
            if (!g || g->m_neighbours[slot])
                continue; // on a non-manifold edge the first pairing wins
            f->m_neighbours[edge] = g;
            f->m_backSlot[edge] = static_cast<unsigned char>(slot);
            g->m_neighbours[slot] = f;
            g->m_backSlot[slot] = static_cast<unsigned char>(edge);
            ++f->m_neighbourCount;
            ++g->m_neighbourCount;
        }
        if (f->m_neighbourCount < m_minimumCount)
            m_minimumCount = f->m_neighbourCount;
    }
    // The sets are filled after all linking is done, since a triangle's count can still rise while
    // later triangles are visited.
    for (unsigned int c = 0; c < 4; ++c)
        m_byCount[c].reset(static_cast<unsigned int>(m_byIndex.size()));
    for (kyTriangle* t : m_byIndex)
        m_byCount[t->m_neighbourCount].insert(t->m_index);
}

// Moves an available triangle between the sets before the stored count changes, because the old
// count tells which set holds it. A retired triangle just gets its new count and is not put back
// into a set.
void kyTriOptimizer::setCount(kyTriangle* t, unsigned char count)
{
    if (t->m_available) {
        m_byCount[t->m_neighbourCount].erase(t->m_index);
        m_byCount[count].insert(t->m_index);
    }
    t->m_neighbourCount = count;
}

// Takes the triangle out of the choice of starts but leaves its links alone. A second call does
// nothing, which lets buildStrips retire a start that growStrip later consumes.
void kyTriOptimizer::retire(kyTriangle* t)
{
    if (t->m_available)
        m_byCount[t->m_neighbourCount].erase(t->m_index);
    t->m_available = false;
}

// Removes x from its neighbours' links and lowers their counts, but keeps x's own links: growStrip
// still crosses from x after consuming it. As links to consumed triangles are gone, a strip cannot
// enter one again.
void kyTriOptimizer::consume(kyTriangle* x)
{
    for (unsigned int i = 0; i < 3; ++i) {
        kyTriangle* n = x->m_neighbours[i];
        if (!n)
            continue;
        // All three slots are checked, because two triangles can share more than one edge; such a
        // neighbour loses one count per shared edge.
        for (unsigned int j = 0; j < 3; ++j) {
            if (n->m_neighbours[j] == x) {
                n->m_neighbours[j] = nullptr;
                setCount(n, static_cast<unsigned char>(n->m_neighbourCount - 1));
            }
        }
        // A neighbour that falls below the current minimum becomes the proposed next start, which
        // picks up triangles that are about to be stranded. It may be retired already, so
        // findStart checks that it is available.
        if (n->m_neighbourCount < m_minimumCount) {
            m_minimumCount = n->m_neighbourCount;
            m_startCandidate = n;
        }
    }
    retire(x);
}

void kyTriOptimizer::isolatedPass(unsigned int& remaining)
{
    // Every available triangle without neighbours becomes a strip of its
    // own, in triangle order; then the first triangle of the smallest count
    // left is the next start.
    m_minimumCount = 4;
    m_startCandidate = nullptr;
    while (!m_byCount[0].empty()) {
        kyTriangle* t = m_byIndex[m_byCount[0].first()];
        kyTriStrip* strip = new kyTriStrip;
        m_data->m_strips.append(strip);
        kyVertexRefList& vertices = *strip->m_vertices;
        for (unsigned int k = 0; k < 3; ++k)
            vertices.append(&t->m_corners[k]);
        consume(t);
        --remaining;
    }
    // Leaves the minimum above 0 so that buildStrips does not come straight back here. If no
    // triangle is left, it stays 4.
    for (unsigned char count = 1; count < 4; ++count) {
        if (!m_byCount[count].empty()) {
            m_minimumCount = count;
            m_startCandidate = m_byIndex[m_byCount[count].first()];
            break;
        }
    }
}

// The proposed candidate goes first and is used once, whether or not it is still available. Null
// means that no available triangle remains.
kyTriangle* kyTriOptimizer::findStart()
{
    if (m_startCandidate && m_startCandidate->m_available) {
        kyTriangle* start = m_startCandidate;
        m_startCandidate = nullptr;
        return start;
    }
    m_startCandidate = nullptr;
    // The first available triangle whose count is the minimum; else the
    // first of the smallest count, which becomes the minimum.
    if (m_minimumCount < 4 && !m_byCount[m_minimumCount].empty())
        return m_byIndex[m_byCount[m_minimumCount].first()];
    for (unsigned char count = 0; count < 4; ++count) {
        if (!m_byCount[count].empty()) {
            m_minimumCount = count;
            return m_byIndex[m_byCount[count].first()];
        }
    }
    return nullptr;
}

// Builds one strip around s, whose corners enter in the order e, e + 1, e + 2. The caller has
// already retired s and counted it; this method subtracts the triangles it adds and returns their
// number, without s.
unsigned int kyTriOptimizer::growStrip(kyTriangle* s, unsigned int e, unsigned int& remaining)
{
    kyTriStrip* strip = new kyTriStrip;
    m_data->m_strips.append(strip);
    kyVertexRefList& vertices = *strip->m_vertices;
    for (unsigned int k = 0; k < 3; ++k)
        vertices.append(&s->m_corners[(e + k) % 3]);
    unsigned int grown = 0;

    // Forward: across the edge of the strip's last two vertices, given as
    // corner indices of the triangle they belong to.
    kyTriangle* current = s;
    unsigned int a = (e + 1) % 3, b = (e + 2) % 3, mapped = 0, third = 0;
    // The new corner and the kept one form the next exit edge, so each triangle adds one vertex.
    // The start is retired but not yet consumed, so links to it still exist and the comparison
    // with s stops a closed ring.
    for (kyTriangle* n; (n = triOptCross(current, b, a, mapped, third)) && n != s; current = n) {
        vertices.append(&n->m_corners[third]);
        consume(n);
        --remaining;
        ++grown;
        a = mapped;
        b = third;
    }

    // Consumed after the forward walk, so its neighbours' counts drop before the strip grows
    // backward. Its own links stay for the backward walk.
    consume(s);

    // Backward: across the edge of the strip's first two vertices.
    current = s;
    a = e;
    b = (e + 1) % 3;
    // Counted because each vertex put in front shifts the alternating winding by one. With X
    // before c0 c1 c2, the strip becomes c0 X c0 c1 c2: the first triangle has no area, and the
    // start moves to an even position and keeps its direction.
    unsigned int prepended = 0;
    for (kyTriangle* n; (n = triOptCross(current, a, b, mapped, third)) && n->m_available; current = n) {
        vertices.insert(&n->m_corners[third]);
        consume(n);
        --remaining;
        ++grown;
        ++prepended;
        b = mapped;
        a = third;
    }
    // An odd count would reverse every triangle: open with a degenerate one.
    if (prepended % 2 == 1)
        vertices.insert(vertices.getFirstNode()->m_next->m_item);
    return grown;
}

// Repeats until every triangle is in a strip. Isolated triangles are flushed as soon as the
// minimum count reaches 0; otherwise one start is chosen and grown in both directions.
void kyTriOptimizer::buildStrips()
{
    unsigned int remaining = m_data->m_triangles.getSize();
    unsigned int preference = 0;
    while (remaining > 0) {
        if (m_minimumCount == 0) {
            isolatedPass(remaining);
            continue;
        }
        kyTriangle* s = findStart();
        if (!s)
            break;
        // Retired before growing, so that count changes during the walk cannot put it back into
        // the sets of possible starts.
        retire(s);
        --remaining;
        // Rotation e leaves the start across slot e + 1, so rotation 0 needs neighbour 1, rotation
        // 1 needs neighbour 2 and rotation 2 needs neighbour 0. The tests run once, in that order,
        // each passing on to the next rotation when the neighbour is missing.
        unsigned int e = preference;
        if (e == 0 && !s->m_neighbours[1])
            e = 1;
        if (e == 1 && !s->m_neighbours[2])
            e = 2;
        if (e == 2 && !s->m_neighbours[0])
            e = 0;
        const unsigned int grown = growStrip(s, e, remaining);
        // A strip that gained fewer than three triangles makes the next start try another
        // rotation; a longer one keeps the direction that worked.
        preference = grown < 3 ? (e + 1) % 3 : e;
    }
}

// Works in three passes over the strips: measure the cost, find the lowest binding each attribute
// can have, then size and fill the arrays. Bindings must be settled before sizing, since they
// determine the array lengths.
bool kyTriOptimizer::writeBack()
{
    kyGeometry* g = m_geometry;
    kyRefList<kyTriStrip>& strips = m_data->m_strips;
    unsigned long long cost = 0;
    unsigned int vertexCount = 0;
    for (auto* node = strips.getFirstNode(); node && node->m_item; node = node->m_next) {
        const unsigned int size = node->m_item->m_vertices->getSize();
        cost += 16ull * size + 36;
        vertexCount += size;
    }
    // Two triangles in one strip cost 16 * 4 + 36 = 100 against 16 * 6 = 96 and stay a list; three
    // cost 16 * 5 + 36 = 116 against 144 and are written. Equal cost is accepted.
    if (strips.isEmpty() || cost > 16ull * g->getCoordinateArray().getSize())
        return false;

    // The first vertex of the first strip supplies the value that an overall binding would keep.
    const kyVertex& first = *strips.getFirst()->m_vertices->getFirst();
    const kyVec4 globalColor = first.m_color;
    const kyVec3 globalNormal = first.m_normal;
    const kyArray<kyVec2> globalCoordinates = first.m_texCoordinates;
    // Every attribute in use starts at the lowest binding, whatever it had before, and rises only
    // when a vertex disagrees.
    int colorBind = m_hasColors ? KY_BIND_OVERALL : KY_BIND_NONE;
    int normalBind = m_hasNormals ? KY_BIND_OVERALL : KY_BIND_NONE;
    kyArray<int> texBinds(m_units);
    for (unsigned int u = 0; u < m_units; ++u)
        texBinds[u] = (m_hasTexCoordinates && g->getTexBind(u) != KY_BIND_NONE) ? KY_BIND_OVERALL : KY_BIND_NONE;

    const bool split = (m_level & KY_GEO_OPTIMIZE_SPLIT_BINDINGS) != 0;
    const bool flat = (m_level & KY_GEO_OPTIMIZE_FLAT_NORMALS) != 0;
    for (auto* node = strips.getFirstNode(); node && node->m_item; node = node->m_next) {
        kyVertexRefList& vertices = *node->m_item->m_vertices;
        const kyVertex& head = *vertices.getFirst();
        const kyVec4 stripColor = head.m_color;
        const kyVec3 stripNormal = head.m_normal;
        for (auto* v = vertices.getFirstNode(); v && v->m_item; v = v->m_next) {
            kyVertex& vertex = *v->m_item;
            // The strip's first normal is written into the corner itself, so the fill pass below
            // reads it too. Normals then no longer vary inside a strip, though strips can still
            // differ from each other.
            if (flat)
                vertex.m_normal = stripNormal;
            if (m_hasColors)
                triOptRaise(colorBind, vertex.m_color, stripColor, globalColor, split);
            if (m_hasNormals)
                triOptRaise(normalBind, vertex.m_normal, stripNormal, globalNormal, split);
            for (unsigned int u = 0; u < m_units; ++u) {
                if (texBinds[u] != KY_BIND_NONE)
                    triOptRaise(texBinds[u], vertex.m_texCoordinates.get(u), head.m_texCoordinates.get(u),
                                globalCoordinates.get(u), split);
            }
        }
    }

    const unsigned int stripCount = strips.getSize();
    kyArray<kyVec3>& coordinates = g->getCoordinateArray(true);
    kyArray<unsigned int>& lengths = g->getPrimLengthArray(true);
    kyArray<unsigned char>& edges = g->getEdgeArray(true);
    kyArray<kyWeight>& weights = g->getWeightArray(true);
    kyArray<kyVec4>& colors = g->getColorArray(true);
    kyArray<kyVec3>& normals = g->getNormalArray(true);
    // From here on the original arrays are overwritten; all values written below come from the
    // corners.
    coordinates.setSize(vertexCount);
    lengths.setSize(stripCount);
    edges.setSize(m_hasEdgeFlags ? vertexCount : 0);
    weights.setSize(m_hasWeights ? vertexCount : 0);
    kyOptimizerExpansion::sizeByBinding(colors, colorBind, stripCount, vertexCount, globalColor);
    kyOptimizerExpansion::sizeByBinding(normals, normalBind, stripCount, vertexCount, globalNormal);
    for (unsigned int u = 0; u < m_units; ++u) {
        if (texBinds[u] != KY_BIND_NONE)
            kyOptimizerExpansion::sizeByBinding(g->getTexCoordinateArray(u, true), texBinds[u], stripCount, vertexCount,
                       globalCoordinates.get(u));
    }

    // s counts strips and v counts vertices across all strips; v is not reset between strips, so
    // it indexes the per-vertex arrays directly.
    unsigned int s = 0, v = 0;
    for (auto* node = strips.getFirstNode(); node && node->m_item; node = node->m_next, ++s) {
        kyVertexRefList& vertices = *node->m_item->m_vertices;
        const kyVertex& head = *vertices.getFirst();
        lengths[s] = vertices.getSize();
        for (auto* n = vertices.getFirstNode(); n && n->m_item; n = n->m_next, ++v) {
            const kyVertex& vertex = *n->m_item;
            coordinates[v] = vertex.m_position;
            if (m_hasEdgeFlags)
                edges[v] = vertex.m_edgeFlag;
            if (m_hasWeights)
                weights[v] = vertex.m_weight;
            triOptFill(colors, colorBind, s, v, head.m_color, vertex.m_color);
            triOptFill(normals, normalBind, s, v, head.m_normal, vertex.m_normal);
            for (unsigned int u = 0; u < m_units; ++u) {
                if (texBinds[u] != KY_BIND_NONE)
                    triOptFill(g->getTexCoordinateArray(u, false), texBinds[u], s, v, head.m_texCoordinates.get(u),
                               vertex.m_texCoordinates.get(u));
            }
        }
    }
    // Type and bindings are changed after the arrays are filled. Units without a binding are set
    // to none again.
    g->setGeoPrimType(KY_PRIM_TRI_STRIPS);
    g->setColorBind(static_cast<kyGeoAttribBinding>(colorBind));
    g->setNormalBind(static_cast<kyGeoAttribBinding>(normalBind));
    for (unsigned int u = 0; u < m_units; ++u)
        g->setTexBind(static_cast<kyGeoAttribBinding>(texBinds[u]), u);
    return true;
}

// Collapses colours and normals to a single element when all of them are exactly equal, which is
// the gain left when strips do not pay. Coordinates, texture units and the primitive type are not
// changed.
void kyTriOptimizer::reduceRejected(bool& normalsDiffer)
{
    kyGeometry* g = m_geometry;
    if (m_hasColors) {
        const kyArray<kyVec4>& colors = g->getColorArray();
        // An empty array does not count as uniform, otherwise the resize below would create a
        // colour that was never given.
        bool same = colors.getSize() > 0;
        for (unsigned int i = 1; same && i < colors.getSize(); ++i)
            same = colors.get(i) == colors.get(0);
        if (same) {
            kyArray<kyVec4>& writable = g->getColorArray(true);
            writable.setSize(1);
            g->setColorBind(KY_BIND_OVERALL);
        }
    }
    if (m_hasNormals) {
        const kyArray<kyVec3>& normals = g->getNormalArray();
        // An empty array counts as differing, which keeps it from being resized to one element.
        normalsDiffer = normals.getSize() == 0;
        for (unsigned int i = 1; !normalsDiffer && i < normals.getSize(); ++i)
            normalsDiffer = !(normals.get(i) == normals.get(0));
        if (!normalsDiffer) {
            kyArray<kyVec3>& writable = g->getNormalArray(true);
            writable.setSize(1);
            g->setNormalBind(KY_BIND_OVERALL);
        }
    }
}

// Reads the coordinates directly as triples and needs no run data. The bits collect over all
// triangles, so a mixed geometry returns both, and a null or empty one returns 0.
kyPolygonWinding kyTriOptimizer::polygonWinding(kyGeometry* geometry, const kyVec3_<float>& direction)
{
    if (!geometry)
        return 0;
    const kyArray<kyVec3>& coordinates = geometry->getCoordinateArray();
    kyPolygonWinding winding = 0;
    // The bound skips an incomplete triple at the end.
    for (unsigned int t = 0; t + 2 < coordinates.getSize(); t += 3) {
        const kyVec3 c0 = coordinates.get(t);
        const kyVec3 normal = (coordinates.get(t + 1) - c0).cross(coordinates.get(t + 2) - c0);
        // Only the sign matters, so the normal is not normalised. Corners (0,0,0), (1,0,0),
        // (0,1,0) give the normal (0,0,1), which along direction (0,0,1) yields 1. Triangles
        // without area or edge-on to the direction yield 0 and set no bit.
        const float d = normal.dot(direction);
        if (d < 0)
            winding |= KY_POLYGON_WINDING_AGAINST;
        else if (d > 0)
            winding |= KY_POLYGON_WINDING_ALONG;
    }
    return winding;
}
