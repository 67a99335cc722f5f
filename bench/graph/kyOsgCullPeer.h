#pragma once

// The peer side of the cull benchmarks: OpenSceneGraph's cull visitor set up
// the way our render action culls (the six frustum planes, no near/far
// computation, no small-feature culling) over a 1024 x 768 viewport, run
// once per frame into a fresh state graph.

#include <osg/Matrixd>
#include <osg/Node>
#include <osg/Transform>
#include <osg/Viewport>
#include <osg/ref_ptr>
#include <osgUtil/CullVisitor>
#include <osgUtil/RenderStage>
#include <osgUtil/StateGraph>

class kyOsgCullPeer
{
public:
    explicit kyOsgCullPeer(const osg::Matrixd& projection)
        : m_cull(new osgUtil::CullVisitor), m_stateGraph(new osgUtil::StateGraph),
          m_renderStage(new osgUtil::RenderStage), m_viewport(new osg::Viewport(0, 0, 1024, 768)),
          m_projection(new osg::RefMatrix(projection))
    {
        m_cull->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        m_cull->setCullingMode(osg::CullSettings::VIEW_FRUSTUM_CULLING);
        m_renderStage->setViewport(m_viewport.get());
    }

    /// Culls the scene under the view matrix, as one frame does.
    void cull(osg::Node* root, osg::RefMatrix* view)
    {
        m_cull->reset();
        m_stateGraph->clean();
        m_renderStage->reset();
        m_cull->setStateGraph(m_stateGraph.get());
        m_cull->setRenderStage(m_renderStage.get());
        m_cull->pushViewport(m_viewport.get());
        m_cull->pushProjectionMatrix(m_projection.get());
        m_cull->pushModelViewMatrix(view, osg::Transform::ABSOLUTE_RF);
        root->accept(*m_cull);
        m_cull->popModelViewMatrix();
        m_cull->popProjectionMatrix();
        m_cull->popViewport();
        m_stateGraph->prune();
    }

    /// The visitor itself (its frame stamp, for nodes that act in the cull).
    osgUtil::CullVisitor* visitor() const { return m_cull.get(); }

    /// The leaves the last cull kept.
    unsigned int countLeaves() const { return countLeaves(m_stateGraph.get()); }

private:
    static unsigned int countLeaves(const osgUtil::StateGraph* graph)
    {
        unsigned int count = static_cast<unsigned int>(graph->_leaves.size());
        for (const auto& child : graph->_children)
            count += countLeaves(child.second.get());
        return count;
    }

    osg::ref_ptr<osgUtil::CullVisitor> m_cull;
    osg::ref_ptr<osgUtil::StateGraph> m_stateGraph;
    osg::ref_ptr<osgUtil::RenderStage> m_renderStage;
    osg::ref_ptr<osg::Viewport> m_viewport;
    osg::ref_ptr<osg::RefMatrix> m_projection;
};
