#ifndef KYOPTIMIZEREXPANSION_H
#define KYOPTIMIZEREXPANSION_H

#include "kyGeometry.h"
#include "kyVertexList.h"

#include <vector>

/// What the strip and fan expansions share: reading one vertex of a
/// connected primitive into a kyVertex, and writing a list of corners back as
/// a triangle list with every attribute bound per vertex. Colours, normals,
/// texture units with a binding, edge flags and weights travel; units
/// without a binding keep binding 0.
class kyOptimizerExpansion
{
public:
    explicit kyOptimizerExpansion(kyGeometry* geometry)
        : m_geometry(geometry), m_hasNormals(geometry->getNormalBind() != KY_BIND_NONE),
          m_hasColors(geometry->getColorBind() != KY_BIND_NONE),
          m_hasEdgeFlags(geometry->getEdgeArray().getSize() != 0),
          m_hasWeights(geometry->getWeightArray().getSize() != 0), m_units(0), m_hasTexCoordinates(false)
    {
        const unsigned int bound = geometry->getTexBindArray().getSize();
        m_units = geometry->getTextureUnits() < bound ? geometry->getTextureUnits() : bound;
        for (unsigned int u = 0; u < m_units; ++u)
            m_hasTexCoordinates = m_hasTexCoordinates || geometry->getTexBind(u) != KY_BIND_NONE;
    }

    /// Vertex k (running coordinate index) of primitive j, newly made.
    kyVertex* gather(unsigned int j, unsigned int k) const
    {
        const kyGeometry* g = m_geometry;
        kyVertex* vertex = new kyVertex;
        vertex->m_position = g->getCoordinateArray().get(k);
        if (m_hasColors)
            vertex->m_color = pick(g->getColorArray(), g->getColorBind(), j, k);
        if (m_hasNormals)
            vertex->m_normal = pick(g->getNormalArray(), g->getNormalBind(), j, k);
        if (m_hasEdgeFlags)
            vertex->m_edgeFlag = g->getEdgeArray().get(k);
        if (m_hasWeights)
            vertex->m_weight = g->getWeightArray().get(k);
        if (m_hasTexCoordinates) {
            vertex->m_texCoordinates.setSize(m_units);
            for (unsigned int u = 0; u < m_units; ++u) {
                if (g->getTexBind(u) != KY_BIND_NONE)
                    vertex->m_texCoordinates[u] = pick(g->getTexCoordinateArray(u), g->getTexBind(u), j, k);
            }
        }
        return vertex;
    }

    /// Whether primitives of the given lengths fit the coordinates.
    bool lengthsFit() const
    {
        unsigned long long sum = 0;
        const kyArray<unsigned int>& lengths = m_geometry->getPrimLengthArray();
        for (unsigned int j = 0; j < lengths.getSize(); ++j)
            sum += lengths.get(j);
        return sum <= m_geometry->getCoordinateArray().getSize();
    }

    /// The corners, three a triangle, become the geometry's triangle list.
    void write(const kyVertexRefList& entries) const
    {
        kyGeometry* g = m_geometry;
        const unsigned int count = entries.getSize();
        kyArray<kyVec3>& coordinates = g->getCoordinateArray(true);
        coordinates.setSize(count);
        kyArray<kyVec4>* colors = m_hasColors ? &g->getColorArray(true) : nullptr;
        kyArray<kyVec3>* normals = m_hasNormals ? &g->getNormalArray(true) : nullptr;
        kyArray<unsigned char>* edges = m_hasEdgeFlags ? &g->getEdgeArray(true) : nullptr;
        kyArray<kyWeight>* weights = m_hasWeights ? &g->getWeightArray(true) : nullptr;
        if (colors)
            colors->setSize(count);
        if (normals)
            normals->setSize(count);
        if (edges)
            edges->setSize(count);
        if (weights)
            weights->setSize(count);
        for (unsigned int u = 0; u < m_units; ++u) {
            if (g->getTexBind(u) != KY_BIND_NONE)
                g->getTexCoordinateArray(u, true).setSize(count);
        }
        unsigned int i = 0;
        for (auto* node = entries.getFirstNode(); node && node->m_item; node = node->m_next, ++i) {
            const kyVertex& vertex = *node->m_item;
            coordinates[i] = vertex.m_position;
            if (colors)
                (*colors)[i] = vertex.m_color;
            if (normals)
                (*normals)[i] = vertex.m_normal;
            if (edges)
                (*edges)[i] = vertex.m_edgeFlag;
            if (weights)
                (*weights)[i] = vertex.m_weight;
            for (unsigned int u = 0; u < m_units; ++u) {
                if (g->getTexBind(u) != KY_BIND_NONE)
                    g->getTexCoordinateArray(u, false)[i] = vertex.m_texCoordinates.get(u);
            }
        }
        finishTriangleList();
    }

    kyGeometry* geometry() const { return m_geometry; }

    /// One corner of an expansion: vertex k (running coordinate index) of
    /// primitive j.
    struct Corner
    {
        unsigned int primitive;
        unsigned int vertex;
    };

    /// As write over the gathered corners, but read straight from the
    /// geometry's arrays: no vertex object a corner, the same arrays result.
    void writeCorners(const std::vector<Corner>& corners) const
    {
        kyGeometry* g = m_geometry;
        expandArray(g->getCoordinateArray(true), KY_BIND_PER_VERTEX, corners);
        if (m_hasColors)
            expandArray(g->getColorArray(true), g->getColorBind(), corners);
        if (m_hasNormals)
            expandArray(g->getNormalArray(true), g->getNormalBind(), corners);
        if (m_hasEdgeFlags)
            expandArray(g->getEdgeArray(true), KY_BIND_PER_VERTEX, corners);
        if (m_hasWeights)
            expandArray(g->getWeightArray(true), KY_BIND_PER_VERTEX, corners);
        for (unsigned int u = 0; u < m_units; ++u) {
            if (g->getTexBind(u) != KY_BIND_NONE)
                expandArray(g->getTexCoordinateArray(u, true), g->getTexBind(u), corners);
        }
        finishTriangleList();
    }

    /// Sizes an array for a final binding: one entry a primitive, one a
    /// vertex, or exactly one holding the overall value; none stays as it is.
    /// overwrite: the caller writes every entry before reading any
    /// (kyArray::setSizeForOverwrite).
    template <class V>
    static void sizeByBinding(kyArray<V>& array, int binding, unsigned int primitives, unsigned int vertices,
                              const V& overall, bool overwrite = false)
    {
        if (binding == KY_BIND_PER_PRIM || binding == KY_BIND_PER_VERTEX) {
            const unsigned int size = binding == KY_BIND_PER_PRIM ? primitives : vertices;
            if (overwrite)
                array.setSizeForOverwrite(size);
            else
                array.setSize(size);
        } else if (binding == KY_BIND_OVERALL) {
            array.setSize(1);
            array[0] = overall;
        }
    }

private:
    /// The carried attributes become per vertex, the type a triangle list.
    void finishTriangleList() const
    {
        kyGeometry* g = m_geometry;
        if (m_hasColors)
            g->setColorBind(KY_BIND_PER_VERTEX);
        if (m_hasNormals)
            g->setNormalBind(KY_BIND_PER_VERTEX);
        for (unsigned int u = 0; u < m_units; ++u) {
            if (g->getTexBind(u) != KY_BIND_NONE)
                g->setTexBind(KY_BIND_PER_VERTEX, u);
        }
        g->setGeoPrimType(KY_PRIM_TRIS);
        g->getPrimLengthArray(true).setSize(0);
    }

    template <class V>
    static void expandArray(kyArray<V>& array, int binding, const std::vector<Corner>& corners)
    {
        kyArray<V> expanded;
        expanded.setSizeForOverwrite(static_cast<unsigned int>(corners.size()));
        for (std::size_t i = 0; i < corners.size(); ++i)
            expanded[static_cast<unsigned int>(i)] = pick(array, binding, corners[i].primitive, corners[i].vertex);
        array.swap(expanded);
    }

    template <class V>
    static const V& pick(const kyArray<V>& array, int binding, unsigned int j, unsigned int k)
    {
        return array.get(binding == KY_BIND_OVERALL ? 0 : (binding == KY_BIND_PER_PRIM ? j : k));
    }

    kyGeometry* m_geometry;
    bool m_hasNormals;
    bool m_hasColors;
    bool m_hasEdgeFlags;
    bool m_hasWeights;
    unsigned int m_units;
    bool m_hasTexCoordinates;
};

#endif
