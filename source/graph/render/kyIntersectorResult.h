#ifndef KYINTERSECTORRESULT_H
#define KYINTERSECTORRESULT_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyList.h"
#include "kyMatrix.h"
#include "kyVec.h"

/// One hit of an intersection query: the hit point and, as the query asked,
/// the triangle's corners, the unit surface normal, the texture coordinate
/// of unit 0, the geometry node, the node path from the query's root and
/// the model-view matrix at the hit. The flags hold the bits (with the
/// query's values) of the parts actually filled; 0x001 marks the result
/// getResult chose as nearest.
///
/// The node and every node of the path are held by counted reference, so a
/// result stays readable after its nodes have left the graph. Copies share
/// the nodes (never clone them) and build a new path list.
class KYGRAPH_EXPORT kyIntersectorResult
{
public:
    /// A node path holding a reference to each of its nodes.
    class KYGRAPH_EXPORT Path : public kyList<kyNode>
    {
    public:
        Path() = default;
        Path(const Path& source);
        Path& operator=(const Path& source);
        ~Path() override;
        void onInsert(kyNode* item) override;
        void onRemove(kyNode* item) override;
    };

    kyIntersectorResult();
    kyIntersectorResult(const kyIntersectorResult& other);
    kyIntersectorResult& operator=(const kyIntersectorResult& other);
    ~kyIntersectorResult();

    kyVec3 m_position;
    kyVec3 m_corner[3];
    kyVec3 m_normal;
    kyVec2 m_texCoord;
    kyMatrix4 m_matrix;
    unsigned int m_flags;

    kyNode* getNode() const { return m_node; }
    /// Holds a reference to node (null releases the one held).
    void setNode(kyNode* node);
    const Path& getNodePath() const { return m_nodePath; }
    /// Replaces the path by a copy of path (each node referenced).
    void setNodePath(const kyList<kyNode>& path);
    void clearNodePath() { m_nodePath.clear(); }

private:
    kyNode* m_node;
    Path m_nodePath;
};

#endif
