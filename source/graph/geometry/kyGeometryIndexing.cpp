// Validation and indexing of kyGeometry: checkValidGeometry,
// convertToIndexed and convertToNonIndexed.

#include "kyGeometry.h"

#include "kyDictTable.h"
#include "kyGraphicsEngine.h"
#include "kyIndexVertex.h"
#include "kyMessage.h"
#include "kyWeightGeomInfo.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr kyMessageLevel VALIDATION_LEVEL = KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL;

/// The count a binding asks of its array, or none to test.
enum class IndexingNeed { NONE, ANY, VERTICES, PRIMITIVES };

IndexingNeed indexingNeedOf(int binding)
{
    switch (binding) {
    case KY_BIND_OVERALL:
        return IndexingNeed::ANY;
    case KY_BIND_PER_VERTEX:
        return IndexingNeed::VERTICES;
    case KY_BIND_PER_PRIM:
        return IndexingNeed::PRIMITIVES;
    default:
        return IndexingNeed::NONE;
    }
}

/// The per-vertex attributes of one geometry as convertToIndexed compares
/// them: the hash and equality of kyIndexVertex, read straight from the
/// arrays (each vertex is its index into them).
class IndexingVertices
{
public:
    const kyVec3* m_positions = nullptr;
    const kyVec3* m_normals = nullptr;
    const kyVec4* m_colors = nullptr;
    const kyWeight* m_weights = nullptr;
    std::vector<const kyVec2*> m_units;

    unsigned int hash(unsigned int i) const
    {
        unsigned int h = kyIndexVertex::hashOf(m_positions[i]);
        if (m_normals)
            h += kyIndexVertex::hashOf(m_normals[i]);
        if (m_colors)
            h += kyIndexVertex::hashOf(m_colors[i]);
        for (const kyVec2* unit : m_units)
            h += kyIndexVertex::hashOf(unit[i]);
        return h;
    }
    /// Asks for the cache lines of vertex i.
    void prefetch(unsigned int i) const
    {
        __builtin_prefetch(m_positions + i);
        if (m_normals)
            __builtin_prefetch(m_normals + i);
        if (m_colors)
            __builtin_prefetch(m_colors + i);
        for (const kyVec2* unit : m_units)
            __builtin_prefetch(unit + i);
    }
    /// Vertex stored (the key) against vertex i.
    bool equal(unsigned int stored, unsigned int i) const
    {
        if (!(m_positions[stored] == m_positions[i]))
            return false;
        if (m_normals && !(m_normals[stored] == m_normals[i]))
            return false;
        if (m_colors && !(m_colors[stored] == m_colors[i]))
            return false;
        if (m_weights && m_weights[stored] != m_weights[i])
            return false;
        for (const kyVec2* unit : m_units) {
            if (!kyNearlyEqual(unit[stored].x, unit[i].x) || !kyNearlyEqual(unit[stored].y, unit[i].y))
                return false;
        }
        return true;
    }
};

/// Numbers the vertices of one geometry: open addressing over the vertex
/// hashes, each slot holding a hash and the vertex (its index into the
/// arrays) that first stood for it. Vertices of one hash stand along one
/// probe run in the order they were entered, so a look-up meets them in that
/// order and the first equal one wins; like the dictionary this stands for,
/// the vertex found or entered last is tried first (not after entering one
/// whose hash another vertex has).
///
/// The table and the arrays are read at random places: the walk computes the
/// hashes some vertices ahead and fetches their slots early, and a little
/// later the attributes of the vertex a slot names, so that the look-ups
/// find them in the cache.
class IndexingTable
{
public:
    /// Room for count vertices at a load of at most one half. The table comes
    /// from the dictionaries' allocator, whose per-thread cache keeps large
    /// tables for the next of their size: a table made and dropped for each
    /// geometry then costs no fresh pages.
    explicit IndexingTable(unsigned int count)
    {
        std::size_t capacity = 16;
        m_shift = 60;
        while (capacity < 2ull * count) {
            capacity *= 2;
            --m_shift;
        }
        m_bytes = capacity * sizeof(std::uint64_t);
        m_slots = static_cast<std::uint64_t*>(kyDictTableAllocate(m_bytes));
        std::memset(m_slots, 0, m_bytes);
        m_mask = capacity - 1;
    }
    ~IndexingTable() { kyDictTableRelease(m_slots, m_bytes); }
    IndexingTable(const IndexingTable&) = delete;
    IndexingTable& operator=(const IndexingTable&) = delete;

    /// numbers[i] for every vertex: the number of an equal vertex met
    /// before, else the next new one (so a vertex whose number is the count
    /// of numbers handed out before it is the first of its kind). Returns
    /// how many numbers were handed out.
    unsigned int numberAll(const IndexingVertices& vertices, unsigned int count, unsigned int* numbers)
    {
        constexpr unsigned int AHEAD = 32;
        constexpr unsigned int NEAR = 12;
        unsigned int hashes[AHEAD];
        for (unsigned int i = 0; i < count && i < AHEAD; ++i) {
            hashes[i] = vertices.hash(i);
            __builtin_prefetch(&m_slots[home(hashes[i])]);
        }
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned int h = hashes[i % AHEAD];
            if (i + AHEAD < count) {
                const unsigned int next = vertices.hash(i + AHEAD);
                hashes[(i + AHEAD) % AHEAD] = next;
                __builtin_prefetch(&m_slots[home(next)]);
            }
            if (i + NEAR < count) {
                // The slot of that vertex is on its way by now: fetch the
                // vertex its run names for the hash (and that vertex's
                // number), which the look-up will compare.
                const unsigned int near = hashes[(i + NEAR) % AHEAD];
                std::size_t slot = home(near);
                for (unsigned int step = 0; step < 4; ++step, slot = (slot + 1) & m_mask) {
                    const std::uint64_t entry = m_slots[slot];
                    if (!entry)
                        break;
                    if (static_cast<unsigned int>(entry >> 32) == near) {
                        const unsigned int stored = static_cast<unsigned int>(entry) - 1;
                        vertices.prefetch(stored);
                        __builtin_prefetch(numbers + stored);
                        break;
                    }
                }
            }
            numbers[i] = number(vertices, i, h, numbers);
        }
        return m_next;
    }

private:
    std::size_t home(unsigned int h) const
    {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * 0x9E3779B97F4A7C15ull) >> m_shift);
    }

    unsigned int number(const IndexingVertices& vertices, unsigned int i, unsigned int h, const unsigned int* numbers)
    {
        if (m_lastValid && m_lastHash == h && vertices.equal(m_lastVertex, i))
            return numbers[m_lastVertex];
        std::size_t slot = home(h);
        bool sameHash = false;
        for (;;) {
            const std::uint64_t entry = m_slots[slot];
            if (entry == 0) {
                m_slots[slot] = (static_cast<std::uint64_t>(h) << 32) | (i + 1ull);
                remember(i, h, !sameHash);
                return m_next++;
            }
            if (static_cast<unsigned int>(entry >> 32) == h) {
                sameHash = true;
                const unsigned int stored = static_cast<unsigned int>(entry) - 1;
                if (vertices.equal(stored, i)) {
                    remember(stored, h, true);
                    return numbers[stored];
                }
            }
            slot = (slot + 1) & m_mask;
        }
    }

    void remember(unsigned int vertex, unsigned int h, bool valid)
    {
        m_lastVertex = vertex;
        m_lastHash = h;
        m_lastValid = valid;
    }

    std::uint64_t* m_slots = nullptr;
    std::size_t m_bytes = 0;
    std::size_t m_mask = 0;
    unsigned int m_next = 0;
    unsigned int m_shift = 60;
    unsigned int m_lastVertex = 0;
    unsigned int m_lastHash = 0;
    bool m_lastValid = false;
};

/// Moves the first vertex of each number to the place of its number (each
/// stands at or after that place, so the walk may overwrite) and cuts the
/// arrays there. Weights hold arrays: they are moved rather than copied.
void indexingCompact(const kyArray<unsigned int>& numbers, unsigned int distinct, kyArray<kyVec3>& coordinates,
                     kyArray<kyVec3>* normals, kyArray<kyVec4>* colors, const std::vector<kyArray<kyVec2>*>& units,
                     kyArray<kyWeight>* weights)
{
    unsigned int next = 0;
    for (unsigned int i = 0; i < numbers.getSize() && next < distinct; ++i) {
        if (numbers.get(i) != next)
            continue;
        if (i != next) {
            coordinates[next] = coordinates.get(i);
            if (normals)
                (*normals)[next] = normals->get(i);
            if (colors)
                (*colors)[next] = colors->get(i);
            for (kyArray<kyVec2>* unit : units)
                (*unit)[next] = unit->get(i);
            if (weights)
                (*weights)[next].getValues().swap((*weights)[i].getValues());
        }
        ++next;
    }
    coordinates.setSize(distinct);
    if (normals)
        normals->setSize(distinct);
    if (colors)
        colors->setSize(distinct);
    for (kyArray<kyVec2>* unit : units)
        unit->setSize(distinct);
    if (weights)
        weights->setSize(distinct);
}

/// array expanded through indices (all checked below the array's count).
template <class T>
void indexingExpand(kyArray<T>& array, const kyArray<unsigned int>& indices)
{
    kyArray<T> expanded(indices.getSize());
    for (unsigned int i = 0; i < indices.getSize(); ++i)
        expanded[i] = array.get(indices.get(i));
    array.swap(expanded);
}

} // namespace

// --- Validation --------------------------------------------------------------------------------

unsigned char kyGeometry::checkValidArrays(unsigned char report)
{
    const kyString& name = getName();
    const auto fail = [&](const char* format) -> unsigned char {
        if (report)
            kyMessage::message(VALIDATION_LEVEL, format, name);
        return 0;
    };
    const unsigned int coordinates = m_coordinates.getSize();
    const unsigned int indices = m_indices.getSize();
    const bool indexed = indices > 0;

    // Summed in 64 bits: lengths that wrap 32 bits are not a small sum.
    unsigned long long sum = 0;
    for (unsigned int i = 0; i < m_primLengths.getSize(); ++i)
        sum += m_primLengths.get(i);
    if (indexed) {
        if (sum > indices)
            return fail("Geometry %s length array contents doesn't match index");
        for (unsigned int i = 0; i < indices; ++i) {
            if (m_indices.get(i) >= coordinates)
                return fail("Geometry %s index array contents doesn't match coordinates");
        }
    } else if (sum > coordinates) {
        return fail("Geometry %s length array contents doesn't match coordinates");
    }

    const unsigned int vertices = indexed ? indices : coordinates;
    const int type = getGeoPrimType();
    const unsigned int primitives =
        type == KY_PRIM_TRIS ? vertices / 3 : (type == KY_PRIM_QUADS ? vertices / 4 : m_primLengths.getSize());
    const auto matches = [&](IndexingNeed need, unsigned int count) {
        switch (need) {
        case IndexingNeed::ANY:
            return count > 0;
        case IndexingNeed::VERTICES:
            return count == coordinates;
        case IndexingNeed::PRIMITIVES:
            return count == primitives;
        case IndexingNeed::NONE:
            break;
        }
        return true;
    };
    const auto bindingFailure = [&](IndexingNeed need, const char* overall, const char* perVertex,
                                    const char* perPrim, const char* perPrimIndex) {
        if (need == IndexingNeed::ANY)
            return fail(overall);
        if (need == IndexingNeed::VERTICES)
            return fail(perVertex);
        return fail(indexed ? perPrimIndex : perPrim);
    };

    const IndexingNeed colorNeed = indexingNeedOf(getColorBind());
    if (!matches(colorNeed, m_colors.getSize()))
        return bindingFailure(colorNeed, "Geometry %s has wrong color overall binding",
                              "Geometry %s has wrong color per vertex binding",
                              "Geometry %s has wrong color per prim binding",
                              "Geometry %s has wrong color per prim index binding");
    const IndexingNeed normalNeed = indexingNeedOf(getNormalBind());
    if (!matches(normalNeed, m_normals.getSize()))
        return bindingFailure(normalNeed, "Geometry %s has wrong normal overall binding",
                              "Geometry %s has wrong normal per vertex binding",
                              "Geometry %s has wrong normal per prim binding",
                              "Geometry %s has wrong normal per prim index binding");
    for (unsigned int unit = 0; unit < m_texBindings.getSize(); ++unit) {
        // A binding needs its unit's coordinate array, whatever it says.
        if (unit >= m_texCoordinates.getSize())
            return fail("Geometry %s has more tex coord bindings than tex coord arrays");
        const IndexingNeed need = indexingNeedOf(m_texBindings.get(unit));
        if (!matches(need, m_texCoordinates.get(unit).getSize()))
            return bindingFailure(need, "Geometry %s has wrong tex coord overall binding",
                                  "Geometry %s has wrong tex coord per vertex binding",
                                  "Geometry %s has wrong tex coord per prim binding",
                                  "Geometry %s has wrong tex coord per prim index binding");
    }

    return 1;
}

unsigned char kyGeometry::checkValidGeometry(unsigned char report)
{
    if (!checkValidArrays(report))
        return 0;
    const kyString& name = getName();
    const int type = getGeoPrimType();
    const bool indexed = m_indices.getSize() > 0;
    if (!kyGraphicsEngine::s_has_quad_and_poly &&
        (type == KY_PRIM_QUADS || type == KY_PRIM_POLYS || type == KY_PRIM_QUAD_STRIPS)) {
        if (report)
            kyMessage::message(VALIDATION_LEVEL, "Engine '%s' doesn't support QUAD och POLY primitives in Geometry %s",
                               kyGraphicsEngine::getRenderer(), name);
        return 0;
    }
    if (!kyGraphicsEngine::s_has_indexed_geometry && indexed) {
        if (report)
            kyMessage::message(VALIDATION_LEVEL, "Engine '%s' doesn't support Indexed primitives in Geometry %s",
                               kyGraphicsEngine::getRenderer(), name);
        return 0;
    }
    return 1;
}

// --- Indexing ----------------------------------------------------------------------------------

bool kyGeometry::arraysFitForIndexing() const
{
    const unsigned int count = m_coordinates.getSize();
    if (getColorBind() == KY_BIND_PER_VERTEX && m_colors.getSize() < count)
        return false;
    if (getNormalBind() == KY_BIND_PER_VERTEX && m_normals.getSize() < count)
        return false;
    if (m_weights.getSize() && m_weights.getSize() < count)
        return false;
    for (unsigned int unit = 0; unit < m_texBindings.getSize(); ++unit) {
        if (m_texBindings.get(unit) != KY_BIND_PER_VERTEX)
            continue;
        if (unit >= m_texCoordinates.getSize() || m_texCoordinates.get(unit).getSize() < count)
            return false;
    }
    return true;
}

bool kyGeometry::arraysFitForExpanding() const
{
    const unsigned int count = m_coordinates.getSize();
    for (unsigned int i = 0; i < m_indices.getSize(); ++i) {
        if (m_indices.get(i) >= count)
            return false;
    }
    return arraysFitForIndexing();
}

void kyGeometry::convertToIndexed()
{
    if (m_indices.getSize() > 0)
        return;
    if (!arraysFitForIndexing()) {
        kyMessage::message(KY_MESSAGE_WARNING,
                           "Geometry %s has per vertex arrays shorter than its coordinates, not converted to indexed",
                           getName());
        return;
    }
    const unsigned int count = m_coordinates.getSize();
    IndexingVertices vertices;
    std::vector<kyArray<kyVec2>*> units;
    if (count) {
        vertices.m_positions = &m_coordinates.get(0);
        if (getNormalBind() == KY_BIND_PER_VERTEX)
            vertices.m_normals = &m_normals.get(0);
        if (getColorBind() == KY_BIND_PER_VERTEX)
            vertices.m_colors = &m_colors.get(0);
        if (m_weights.getSize())
            vertices.m_weights = &m_weights.get(0);
        for (unsigned int unit = 0; unit < m_texBindings.getSize(); ++unit) {
            if (m_texBindings.get(unit) == KY_BIND_PER_VERTEX) {
                units.push_back(&m_texCoordinates[unit]);
                vertices.m_units.push_back(&m_texCoordinates.get(unit).get(0));
            }
        }
    }

    kyArray<unsigned int> numbers(count);
    unsigned int distinct = 0;
    if (count) {
        IndexingTable table(count);
        distinct = table.numberAll(vertices, count, &numbers[0]);
    }
    indexingCompact(numbers, distinct, m_coordinates, vertices.m_normals ? &m_normals : nullptr,
                    vertices.m_colors ? &m_colors : nullptr, units, vertices.m_weights ? &m_weights : nullptr);
    if (vertices.m_weights) {
        delete m_weightInfo;
        m_weightInfo = nullptr;
    }
    m_indices.swap(numbers);
    updateGeomInternals();
}

void kyGeometry::convertToNonIndexed()
{
    if (m_indices.getSize() == 0)
        return;
    if (!arraysFitForExpanding()) {
        kyMessage::message(KY_MESSAGE_WARNING,
                           "Geometry %s has indices or per vertex arrays outside its coordinates, not converted to "
                           "non-indexed",
                           getName());
        return;
    }
    indexingExpand(m_coordinates, m_indices);
    if (m_weights.getSize()) {
        indexingExpand(m_weights, m_indices);
        delete m_weightInfo;
        m_weightInfo = nullptr;
    }
    if (getNormalBind() == KY_BIND_PER_VERTEX)
        indexingExpand(m_normals, m_indices);
    if (getColorBind() == KY_BIND_PER_VERTEX)
        indexingExpand(m_colors, m_indices);
    for (unsigned int unit = 0; unit < m_texBindings.getSize(); ++unit) {
        if (m_texBindings.get(unit) == KY_BIND_PER_VERTEX)
            indexingExpand(m_texCoordinates[unit], m_indices);
    }
    m_indices.setSize(0);
    updateGeomInternals();
}
