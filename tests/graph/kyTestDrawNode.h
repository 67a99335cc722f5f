#ifndef KYTESTDRAWNODE_H
#define KYTESTDRAWNODE_H

// A small drawable node for render tests, kept in the test tree until the
// geometry nodes exist: a square of half size h around its sphere's centre,
// in the plane z = centre.z, in one colour, drawn in immediate mode through
// the abstraction layer when a render traversal enters it (at once or from
// its render stage). It records every draw in a journal.
#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyNode.h"
#include "kyState.h"
#include "kyStateAttribute.h"
#include "kyTraverseAction.h"

#include <string>
#include <vector>

namespace kyTestSupport {

class TestDrawNode : public kyNode
{
public:
    /// The stage the node's state chooses (kyState::useActionStage).
    static constexpr kyActionStage STATE_STAGE = -100;

    TestDrawNode(const kyString& name, const kyVec3& center, float halfSize, kyActionStage stage = -1,
                 std::vector<std::string>* journal = nullptr)
        : kyNode(name), m_halfSize(halfSize), m_stage(stage), m_journal(journal)
    {
        setBoundaryCenter(center);
        // The sphere around the square.
        setBoundaryRadius(halfSize * 1.5f);
        unResetBoundary();
        useRadius(true);
    }

    void setColor(float r, float g, float b, float a)
    {
        m_color[0] = r;
        m_color[1] = g;
        m_color[2] = b;
        m_color[3] = a;
    }

    kyActionStage useActionStage(kyTraverseAction*, kyContext* context) override
    {
        return m_stage == STATE_STAGE ? kyState::useActionStage(context) : m_stage;
    }

    void preTraverseAction(kyTraverseAction* action, kyContext* context) override
    {
        if (!action || !action->isRenderTraverser())
            return;
        if (m_journal)
            m_journal->push_back(getName().getString());
        // Drawn during the traversal, the recorded state in force is sent
        // first (a recorded node finds it replayed by its stage).
        if (context->getCurrentRenderStage() < 0 && context->getStateAttributes().getSize())
            kyStateAttribute::activateIndex(context, kyStateAttribute::getCurrentStateAttributeIndex(context));
        const kyVec3& c = getBoundaryCenter();
        const float h = m_halfSize;
        kyGraphicsAbstractionLayer::imp_kyBegin(0x0007);
        kyGraphicsAbstractionLayer::imp_kyColor4f(m_color[0], m_color[1], m_color[2], m_color[3]);
        kyGraphicsAbstractionLayer::imp_kyNormal3f(0.0f, 0.0f, 1.0f);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(c.x - h, c.y - h, c.z);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(c.x + h, c.y - h, c.z);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(c.x + h, c.y + h, c.z);
        kyGraphicsAbstractionLayer::imp_kyVertex3f(c.x - h, c.y + h, c.z);
        kyGraphicsAbstractionLayer::imp_kyEnd();
    }

private:
    float m_halfSize;
    kyActionStage m_stage;
    std::vector<std::string>* m_journal;
    float m_color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

} // namespace kyTestSupport

#endif
