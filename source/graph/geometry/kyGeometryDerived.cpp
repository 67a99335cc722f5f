// Data the geometry derives from its coordinates: per-vertex normals from the
// primitives, their averaging over shared positions, tangents from one
// texture unit and skinning weights along an axis. Every walk tests its
// indices and primitive lengths against the arrays it reads, so bad input
// ends the walk or skips the triangle instead of reading past an array.

#include "kyGeometry.h"

#include "implementation/kyFaceNormal.h"
#include "kyIndexVertex.h"
#include "kyMessage.h"
#include "kyRefNormalDict.h"
#include "kyRefNormalInfo.h"
#include "kyVertexAttributeList.h"
#include "kyVertexGroupInfo.h"
#include "kyWeightGeomInfo.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

/// The positions the derived data is computed from and the normals it is
/// written to: the geometry's own arrays, or the skinned shape's copies.
struct kyDerivedShape
{
    const kyArray<kyVec3>* positions;
    kyArray<kyVec3>* normals;
    bool skinned;
};

void derivedClear(kyArray<kyVec3>& normals)
{
    for (unsigned int i = 0; i < normals.getSize(); ++i)
        normals[i] = kyVec3();
}

void derivedNormalizeAll(kyArray<kyVec3>& normals)
{
    for (unsigned int i = 0; i < normals.getSize(); ++i)
        normals[i] = kyFaceNormal::unit(normals.get(i));
}

/// Adds the face normal of (a, b, c) to the normals of its three corners;
/// a corner outside the positions skips the triangle.
void derivedAddFace(const kyArray<kyVec3>& positions, kyArray<kyVec3>& normals, unsigned int a, unsigned int b,
                    unsigned int c)
{
    const unsigned int count = positions.getSize();
    if (a >= count || b >= count || c >= count)
        return;
    const kyVec3 face = kyFaceNormal::of(positions.get(a), positions.get(b), positions.get(c));
    normals[a] += face;
    normals[b] += face;
    normals[c] += face;
}

void derivedIndexedTris(const kyArray<kyVec3>& positions, const kyArray<unsigned int>& indices,
                        kyArray<kyVec3>& normals)
{
    derivedClear(normals);
    const unsigned int n = indices.getSize();
    for (unsigned int i = 0; i + 2 < n; i += 3)
        derivedAddFace(positions, normals, indices.get(i), indices.get(i + 1), indices.get(i + 2));
    derivedNormalizeAll(normals);
}

/// Flat shading: every corner gets the normal of its own triangle.
void derivedFlatTris(const kyArray<kyVec3>& positions, kyArray<kyVec3>& normals)
{
    const unsigned int count = positions.getSize();
    for (unsigned int i = 0; i + 2 < count; i += 3) {
        const kyVec3 face = kyFaceNormal::of(positions.get(i), positions.get(i + 1), positions.get(i + 2));
        normals[i] = face;
        normals[i + 1] = face;
        normals[i + 2] = face;
    }
}

/// Triangle j of a strip: its corners in order for even j, the second and
/// third swapped for odd j, so that every triangle faces the strip's way.
kyVec3 derivedStripFace(const kyVec3& a, const kyVec3& b, const kyVec3& c, unsigned int j)
{
    return (j & 1u) ? kyFaceNormal::of(a, c, b) : kyFaceNormal::of(a, b, c);
}

void derivedIndexedStrips(const kyArray<kyVec3>& positions, const kyArray<unsigned int>& indices,
                          const kyArray<unsigned int>& lengths, kyArray<kyVec3>& normals)
{
    derivedClear(normals);
    const unsigned int count = positions.getSize();
    unsigned long long offset = 0;
    for (unsigned int s = 0; s < lengths.getSize(); ++s) {
        const unsigned int n = lengths.get(s);
        if (offset + n > indices.getSize())
            break;
        const unsigned int base = static_cast<unsigned int>(offset);
        for (unsigned int j = 0; j + 2 < n; ++j) {
            const unsigned int a = indices.get(base + j), b = indices.get(base + j + 1), c = indices.get(base + j + 2);
            if (a >= count || b >= count || c >= count)
                continue;
            const kyVec3 face = derivedStripFace(positions.get(a), positions.get(b), positions.get(c), j);
            normals[a] += face;
            normals[b] += face;
            normals[c] += face;
        }
        offset += n;
    }
    derivedNormalizeAll(normals);
}

/// Non-indexed strips, shaded flat: vertex j gets triangle j's normal and the
/// last two vertices the last triangle's; a strip of 2 repeats the latest
/// normal written (zero before any).
void derivedFlatStrips(const kyArray<kyVec3>& positions, const kyArray<unsigned int>& lengths,
                       kyArray<kyVec3>& normals)
{
    kyVec3 last;
    unsigned long long offset = 0;
    for (unsigned int s = 0; s < lengths.getSize(); ++s) {
        const unsigned int n = lengths.get(s);
        if (offset + n > positions.getSize())
            break;
        const unsigned int base = static_cast<unsigned int>(offset);
        offset += n;
        if (n < 2)
            continue;
        for (unsigned int j = 0; j + 2 < n; ++j) {
            last = derivedStripFace(positions.get(base + j), positions.get(base + j + 1), positions.get(base + j + 2),
                                    j);
            normals[base + j] = last;
        }
        normals[base + n - 2] = last;
        normals[base + n - 1] = last;
    }
}

/// Fans: rim vertex k gets the normalised sum of the fan triangles beside it,
/// the centre that of all of them; a fan of 2 gets zero normals. The corners
/// of an indexed fan are taken through the index array. Shared corners (of
/// indexed fans) sum over every fan they belong to.
void derivedFans(const kyArray<kyVec3>& positions, const kyArray<unsigned int>* indices,
                 const kyArray<unsigned int>& lengths, kyArray<kyVec3>& normals)
{
    if (!indices && normals.getSize() >= positions.getSize()) {
        // Non-indexed fans own their corners: each fan is cleared, summed
        // and normalised while it is at hand, in one walk over the arrays,
        // with the sums taken in the same order as below. Corners after the
        // last whole fan end up zero, as the clearing leaves them.
        const unsigned int count = positions.getSize();
        const kyVec3* p = count ? &positions.get(0) : nullptr;
        kyVec3* out = normals.getSize() ? &normals[0] : nullptr;
        unsigned long long offset = 0;
        for (unsigned int s = 0; s < lengths.getSize(); ++s) {
            const unsigned int n = lengths.get(s);
            if (offset + n > count)
                break;
            kyVec3* fan = out + offset;
            const kyVec3* at = p + offset;
            offset += n;
            for (unsigned int k = 0; k < n; ++k)
                fan[k] = kyVec3();
            for (unsigned int k = 1; k + 1 < n; ++k) {
                const kyVec3 face = kyFaceNormal::of(at[0], at[k], at[k + 1]);
                fan[0] += face;
                fan[k] += face;
                fan[k + 1] += face;
            }
            for (unsigned int k = 0; k < n; ++k)
                fan[k] = kyFaceNormal::unit(fan[k]);
        }
        for (unsigned long long i = offset; i < normals.getSize(); ++i)
            out[i] = kyFaceNormal::unit(kyVec3());
        return;
    }
    derivedClear(normals);
    const unsigned int count = positions.getSize();
    const unsigned int available = indices ? indices->getSize() : count;
    const auto corner = [&](unsigned int at) { return indices ? indices->get(at) : at; };
    unsigned long long offset = 0;
    for (unsigned int s = 0; s < lengths.getSize(); ++s) {
        const unsigned int n = lengths.get(s);
        if (offset + n > available)
            break;
        const unsigned int base = static_cast<unsigned int>(offset);
        offset += n;
        for (unsigned int k = 1; k + 1 < n; ++k)
            derivedAddFace(positions, normals, corner(base), corner(base + k), corner(base + k + 1));
    }
    derivedNormalizeAll(normals);
}

/// Within one bucket, every set of not yet handled entries that share the
/// hash and the position (within the vector tolerance) of the first of them,
/// and its group, gets the normalised sum of its normals; a single entry
/// keeps its own.
void derivedAverageBucket(const kyRefNormalDictionary::Bucket& bucket, std::vector<kyRefNormalDictionary::Entry*>& run,
                          std::vector<kyRefNormalInfo*>& collected, kyArray<kyVec3>& normals)
{
    run.clear();
    for (auto* node = bucket.getFirstNode(); node; node = node->m_next)
        run.push_back(node->m_item);
    for (kyRefNormalDictionary::Entry* r : run) {
        const kyRefNormalInfo* first = r->m_item;
        if (first->m_done)
            continue;
        collected.clear();
        kyVec3 sum;
        for (kyRefNormalDictionary::Entry* d : run) {
            kyRefNormalInfo* info = d->m_item;
            if (d->m_hash != r->m_hash || info->m_group != first->m_group || !(info->m_position == first->m_position))
                continue;
            sum += normals.get(info->m_vertexIndex);
            info->m_done = 1;
            collected.push_back(info);
        }
        if (collected.size() < 2)
            continue;
        const kyVec3 shared = kyFaceNormal::unit(sum);
        for (kyRefNormalInfo* info : collected)
            normals[info->m_vertexIndex] = shared;
    }
}

/// Every vertex as (hash << 32 | vertex index), sorted by hash with equal
/// hashes in vertex order: a stable radix sort of the upper half in three
/// passes of 11 bits. The runs of one hash are the sets a dictionary walk
/// would meet in one bucket in that order. The sorted keys end in out; work
/// is room for as many.
void derivedSortByHash(const kyVec3* positions, unsigned int count, std::uint64_t* out, std::uint64_t* work)
{
    std::uint64_t* keys = work;
    std::uint64_t* scratch = out;
    for (unsigned int i = 0; i < count; ++i)
        keys[i] = (static_cast<std::uint64_t>(kyIndexVertex::hashOf(positions[i])) << 32) | i;
    constexpr unsigned int BITS = 11, RADIX = 1u << BITS;
    std::vector<unsigned int> counts(3 * RADIX, 0);
    for (unsigned int i = 0; i < count; ++i) {
        const std::uint64_t k = keys[i] >> 32;
        ++counts[k & (RADIX - 1)];
        ++counts[RADIX + ((k >> BITS) & (RADIX - 1))];
        ++counts[2 * RADIX + (k >> (2 * BITS))];
    }
    for (unsigned int pass = 0; pass < 3; ++pass) {
        unsigned int* c = counts.data() + pass * RADIX;
        unsigned int at = 0;
        for (unsigned int d = 0; d < RADIX; ++d) {
            const unsigned int n = c[d];
            c[d] = at;
            at += n;
        }
        const unsigned int shift = 32 + pass * BITS;
        for (unsigned int i = 0; i < count; ++i) {
            const std::uint64_t k = keys[i];
            scratch[c[(k >> shift) & (RADIX - 1)]++] = k;
        }
        std::swap(keys, scratch);
    }
    // Three passes: the last one wrote into out.
}

bool derivedSameBits(const kyVec3& a, const kyVec3& b)
{
    return std::memcmp(&a, &b, sizeof(kyVec3)) == 0;
}

/// Whether the vertices of one hash run can be averaged by the bits of their
/// positions: every position equals itself within the tolerance (a NaN or an
/// infinity does not) and positions of different bits lie beyond the
/// tolerance of each other. Then tolerance equality and bit equality agree
/// on every pair of the run. distinct is working room.
bool derivedRunByBits(const kyVec3* positions, const std::uint64_t* run, unsigned int length,
                      std::vector<const kyVec3*>& distinct)
{
    distinct.clear();
    for (unsigned int k = 0; k < length; ++k) {
        const kyVec3& p = positions[static_cast<unsigned int>(run[k])];
        bool known = false;
        for (const kyVec3* d : distinct) {
            if (derivedSameBits(*d, p)) {
                known = true;
                break;
            }
        }
        if (known)
            continue;
        if (!(p == p))
            return false;
        for (const kyVec3* d : distinct) {
            if (*d == p)
                return false;
        }
        distinct.push_back(&p);
    }
    return true;
}

/// Averages one hash run that derivedRunByBits accepts, as the dictionary's
/// bucket walk would: taken in vertex order, each not yet handled vertex
/// collects every vertex of its position and group, sums their normals in
/// vertex order and, when there are at least two, gives each the normalised
/// sum. Group 0 starts handled.
void derivedAverageRun(const kyVec3* positions, const std::uint64_t* run, unsigned int length, const int* groups,
                       kyVec3* normals, std::vector<unsigned char>& done)
{
    done.assign(length, 0);
    if (groups) {
        for (unsigned int k = 0; k < length; ++k)
            done[k] = groups[static_cast<unsigned int>(run[k])] == 0 ? 1 : 0;
    }
    const auto member = [&](unsigned int d, const kyVec3& position, int group) {
        const unsigned int v = static_cast<unsigned int>(run[d]);
        return (!groups || groups[v] == group) && derivedSameBits(positions[v], position);
    };
    for (unsigned int r = 0; r < length; ++r) {
        if (done[r])
            continue;
        const unsigned int first = static_cast<unsigned int>(run[r]);
        const kyVec3 position = positions[first];
        const int group = groups ? groups[first] : 1;
        kyVec3 sum;
        unsigned int collected = 0;
        // Members before r of this position and group were collected with r.
        for (unsigned int d = r; d < length; ++d) {
            if (!member(d, position, group))
                continue;
            sum += normals[static_cast<unsigned int>(run[d])];
            done[d] = 1;
            ++collected;
        }
        if (collected < 2)
            continue;
        const kyVec3 shared = kyFaceNormal::unit(sum);
        for (unsigned int d = r; d < length; ++d) {
            if (member(d, position, group))
                normals[static_cast<unsigned int>(run[d])] = shared;
        }
    }
}

} // namespace

// --- Normals ------------------------------------------------------------------------------

void kyGeometry::generateNormals()
{
    const bool indexed = m_indices.getSize() != 0;
    const int type = getGeoPrimType();
    // The fans and the indexed kinds clear the normals they sum into, so an
    // unskinned geometry's array need not be cleared when it grows.
    const bool cleared = !m_weightInfo && (type == KY_PRIM_TRI_FANS ||
                                           (indexed && (type == KY_PRIM_TRIS || type == KY_PRIM_TRI_STRIPS)));
    if (cleared)
        m_normals.setSizeForOverwrite(m_coordinates.getSize());
    else
        m_normals.setSize(m_coordinates.getSize());
    setPackedBinding(NORMAL_SHIFT, KY_BIND_PER_VERTEX);
    kyDerivedShape shape{&m_coordinates, &m_normals, false};
    if (m_weightInfo) {
        shape = {&m_weightInfo->m_skinnedCoordinates, &m_weightInfo->m_skinnedNormals, true};
        shape.normals->setSize(shape.positions->getSize());
    }
    const kyArray<kyVec3>& positions = *shape.positions;
    kyArray<kyVec3>& normals = *shape.normals;
    switch (type) {
    case KY_PRIM_TRIS:
        if (indexed)
            derivedIndexedTris(positions, m_indices, normals);
        else
            derivedFlatTris(positions, normals);
        break;
    case KY_PRIM_TRI_STRIPS:
        if (indexed)
            derivedIndexedStrips(positions, m_indices, m_primLengths, normals);
        else
            derivedFlatStrips(positions, m_primLengths, normals);
        break;
    case KY_PRIM_TRI_FANS:
        derivedFans(positions, indexed ? &m_indices : nullptr, m_primLengths, normals);
        break;
    default:
        break;
    }
    if (!shape.skinned)
        updateGeomInternals();
}

void kyGeometry::averageNormals(kyVertexGroupInfo* groups, unsigned char evenIfIndexed)
{
    if (getNormalBind() != KY_BIND_PER_VERTEX || (m_indices.getSize() != 0 && !evenIfIndexed))
        return;
    const kyArray<kyVec3>& positions = m_weightInfo ? m_weightInfo->m_skinnedCoordinates : m_coordinates;
    kyArray<kyVec3>& normals = m_weightInfo ? m_weightInfo->m_skinnedNormals : m_normals;
    const unsigned int count = positions.getSize();
    if (count <= 3)
        return;
    if (normals.getSize() < count)
        throwFatalTemplateError("kyArray get() index out of bounds");
    if (groups && groups->getSize() < count)
        throwFatalTemplateError("kyArray get() index out of bounds");

    // Vertices meet by the hash of their position's bits. Sorting by it
    // lines up each hash's vertices in vertex order, as a bucket of the
    // normal dictionary holds them; the runs are then chained through their
    // vertices and taken in vertex order, which keeps the reads of positions
    // and normals near each other for meshes whose shared corners are near.
    // A run whose positions all have the same bits, or bits far enough
    // apart, is averaged in place; a run holding different positions within
    // the tolerance of each other (signed zeros included) or positions that
    // equal nothing (NaN) goes into the pooled dictionary and its bucket
    // walk, where each vertex compares against the one that collects it, so
    // chains are not merged.
    const kyVec3* p = &positions.get(0);
    const int* g = groups ? &groups->get(0) : nullptr;
    std::unique_ptr<std::uint64_t[]> keys(new std::uint64_t[count]);
    std::unique_ptr<std::uint64_t[]> links(new std::uint64_t[count]);
    derivedSortByHash(p, count, keys.get(), links.get());
    // links[v]: 0 for a vertex alone with its hash; else LINK_MEMBER, the
    // next vertex of its run (LINK_END after the last) and, for the first
    // vertex of the run, LINK_HEAD.
    constexpr std::uint64_t LINK_HEAD = 1ull << 63, LINK_MEMBER = 1ull << 62, LINK_END = 0xffffffffull;
    for (unsigned int a = 0; a < count;) {
        const unsigned int hash = static_cast<unsigned int>(keys[a] >> 32);
        unsigned int b = a + 1;
        while (b < count && static_cast<unsigned int>(keys[b] >> 32) == hash)
            ++b;
        if (b - a == 1) {
            links[static_cast<unsigned int>(keys[a])] = 0;
        } else {
            for (unsigned int k = a; k < b; ++k) {
                const std::uint64_t next = k + 1 < b ? (keys[k + 1] & LINK_END) : LINK_END;
                links[static_cast<unsigned int>(keys[k])] = LINK_MEMBER | (k == a ? LINK_HEAD : 0) | next;
            }
        }
        a = b;
    }
    keys.reset();
    kyRefNormalDict holder;
    kyRefNormalDictionary& dict = holder.getData();
    kyVec3* out = &normals[0];
    std::vector<std::uint64_t> run;
    std::vector<unsigned char> done;
    std::vector<const kyVec3*> distinct;
    for (unsigned int i = 0; i < count; ++i) {
        if (!(links[i] & LINK_HEAD))
            continue;
        run.clear();
        for (std::uint64_t v = i; v != LINK_END; v = links[v] & LINK_END)
            run.push_back(v);
        const unsigned int length = static_cast<unsigned int>(run.size());
        if (derivedRunByBits(p, run.data(), length, distinct)) {
            derivedAverageRun(p, run.data(), length, g, out, done);
        } else {
            for (const std::uint64_t v : run) {
                const unsigned int k = static_cast<unsigned int>(v);
                dict.enter(p[k], new kyRefNormalInfo(g ? g[k] : 1, p[k], k));
            }
        }
    }
    if (!dict.isEmpty()) {
        std::vector<kyRefNormalDictionary::Entry*> entries;
        std::vector<kyRefNormalInfo*> collected;
        for (unsigned int b = 0; const kyRefNormalDictionary::Bucket* bucket = dict.getBucket(b); ++b) {
            if (bucket->getSize() != 0)
                derivedAverageBucket(*bucket, entries, collected, normals);
        }
    }
    if (!m_weightInfo)
        updateGeomInternals();
}

// --- Tangents -------------------------------------------------------------------------------

unsigned char kyGeometry::generateTangents(unsigned int unit, unsigned int listIndex)
{
    if (getTexBind(unit) != KY_BIND_PER_VERTEX) {
        kyMessage::message(KY_MESSAGE_DEBUG, "Generate Tangents must have valid texture coordinates");
        return 0;
    }
    const kyArray<kyVec3>& positions = m_weightInfo ? m_weightInfo->m_skinnedCoordinates : m_coordinates;
    const kyArray<kyVec2>& texture = m_texCoordinates.get(unit);
    const unsigned int count = positions.getSize();
    if (texture.getSize() != count) {
        kyMessage::message(KY_MESSAGE_DEBUG, "Generate Tangents must have texture coordinates that matches the coordinates");
        return 0;
    }
    if (count <= 2) {
        kyMessage::message(KY_MESSAGE_DEBUG, "Generate Tangents must have at least 3 texture coordinates");
        return 0;
    }
    kyRefPointer<kyVertexAttributeListTemplate<kyVec3>> list = new kyVertexAttributeListTemplate<kyVec3>();
    list->setBind(KY_BIND_PER_VERTEX);
    list->setNormalized(false);
    list->setListIndex(listIndex);
    kyArray<kyVec3>& tangents = list->getValues();
    tangents.setSize(count);
    derivedClear(tangents);
    if (getGeoPrimType() == KY_PRIM_TRIS && m_indices.getSize() == 0) {
        // Whole triangles only: an incomplete last one is not read.
        for (unsigned int i = 0; i + 2 < count; i += 3) {
            const kyVec2 &t0 = texture.get(i), &t1 = texture.get(i + 1), &t2 = texture.get(i + 2);
            const float d = (t1.x - t0.x) * (t2.y - t0.y) - (t1.y - t0.y) * (t2.x - t0.x);
            if (d == 0.0f)
                continue;
            const kyVec3 e1 = positions.get(i + 1) - positions.get(i);
            const kyVec3 e2 = positions.get(i + 2) - positions.get(i);
            const kyVec3 tangent = kyFaceNormal::unit((e1 * (t2.y - t0.y) - e2 * (t1.y - t0.y)) / d);
            for (unsigned int k = i; k < i + 3; ++k)
                tangents[k] = kyFaceNormal::unit(tangents.get(k) + tangent);
        }
    }
    m_attributeLists.insert(list.get());
    return 1;
}

// --- Weights -------------------------------------------------------------------------------

namespace {

float derivedWeightProfile(kyWeightMethod method, double p, float s)
{
    switch (method) {
    case KY_WEIGHT_METHOD_FALLING:
        return 1.0f - static_cast<float>(p * s + 1.0) * 0.5f;
    case KY_WEIGHT_METHOD_RISING:
        return static_cast<float>(p * s + 1.0) * 0.5f;
    case KY_WEIGHT_METHOD_CENTER:
        return static_cast<float>(1.0 - p);
    case KY_WEIGHT_METHOD_ENDS:
        return static_cast<float>(p);
    case KY_WEIGHT_METHOD_CONSTANT:
        return 1.0f;
    }
    return 0.0f;
}

} // namespace

void kyGeometry::generateWeights(const float& exponent, unsigned int axis, kyWeightMethod method,
                                 unsigned int weightIndex, float factor)
{
    if (axis > 2)
        axis = 2;
    const unsigned int count = m_coordinates.getSize();
    if (count == 0)
        return;
    float low = m_coordinates.get(0)[axis];
    float high = low;
    for (unsigned int i = 1; i < count; ++i) {
        const float g = m_coordinates.get(i)[axis];
        low = g < low ? g : low;
        high = g > high ? g : high;
    }
    if (high - low == 0.0f)
        return;
    // Slot weightIndex - 1: index 0 has none.
    if (weightIndex == 0)
        throwFatalTemplateError("kyArray [] index out of bounds");
    m_weights.setSize(count);
    kyArray<kyWeight>& weights = getWeightArray(true);
    const float mid = (low + high) * 0.5f;
    const float range = high - low;
    for (unsigned int i = 0; i < count; ++i) {
        const float offset = m_coordinates.get(i)[axis] - mid;
        const float t = offset * 2.0f / range;
        const float s = offset > 0.0f ? 1.0f : -1.0f;
        const double p = std::pow(static_cast<double>(std::fabs(t)), static_cast<double>(exponent));
        weights[i][weightIndex - 1] = kyWeightValue(derivedWeightProfile(method, p, s) * factor, weightIndex);
    }
}
