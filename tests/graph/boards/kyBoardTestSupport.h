#ifndef KYBOARDTESTSUPPORT_H
#define KYBOARDTESTSUPPORT_H

// What the board tests on the recording layer share: the engine
// capabilities of a case, a render traversal and a context at the origin.

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyRefPointer.h"
#include "kyTraverseAction.h"

namespace kyBoardTestSupport {

/// The engine capabilities a case needs, restored afterwards.
class BoardFlags
{
public:
    BoardFlags(bool vertexArray, bool multitexture, bool buffers, bool geometry, bool vertexShader = false)
        : m_saved{kyGraphicsEngine::s_vertex_array, kyGraphicsEngine::s_multitexture,
                  kyGraphicsEngine::s_vertex_buffer_object, kyGraphicsEngine::s_geometry_shader,
                  kyGraphicsEngine::s_vertex_shader}
    {
        kyGraphicsEngine::s_vertex_array = vertexArray;
        kyGraphicsEngine::s_multitexture = multitexture;
        kyGraphicsEngine::s_vertex_buffer_object = buffers;
        kyGraphicsEngine::s_geometry_shader = geometry;
        kyGraphicsEngine::s_vertex_shader = vertexShader;
    }
    ~BoardFlags()
    {
        kyGraphicsEngine::s_vertex_array = m_saved[0];
        kyGraphicsEngine::s_multitexture = m_saved[1];
        kyGraphicsEngine::s_vertex_buffer_object = m_saved[2];
        kyGraphicsEngine::s_geometry_shader = m_saved[3];
        kyGraphicsEngine::s_vertex_shader = m_saved[4];
    }
    BoardFlags(const BoardFlags&) = delete;
    BoardFlags& operator=(const BoardFlags&) = delete;

private:
    unsigned char m_saved[5];
};

class BoardRenderAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// A context with the identity model-view and a maximum scale of 1.
inline kyRefPointer<kyContext> boardContext()
{
    kyRefPointer<kyContext> context = new kyContext();
    context->getModelView().makeIdentity();
    context->setCurrentMaxScale(1.0f);
    context->setInverseMaxScaleStale(true);
    return context;
}

} // namespace kyBoardTestSupport

#endif
