#ifndef KYIMPOSTOR_H
#define KYIMPOSTOR_H

#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyRefPointer.h"
#include "kyThreadTicker.h"
#include "kyVec.h"

#include <atomic>

class kyGFXProgram;

/// A group meant to be replaced, at a distance, by pre-rendered images of
/// its subtree drawn in the half-alpha render stage (13). It is also a
/// ticker (pool 1556): the first render traversal after construction and
/// after each change of its subtree (updateNode) triggers one background
/// step, which prepares the images' storage under the node edit lock.
///
/// Nothing here switches the impostor mode on: the group renders its
/// children as a plain group. A derived class may set the mode
/// (setImpostorMode); the group then skips its children and, in stage 13,
/// sets the base colour unless the distance range or the half-distance
/// limit hides it.
///
/// Only the group's part goes to the object stream; the settings read back
/// as their defaults.
class KYGRAPH_EXPORT kyImpostor : public kyGroup, public kyThreadTicker
{
    KY_DECLARE_TYPE()
public:
    explicit kyImpostor(const kyString& name = kyString());
    /// The group, the ticker settings, every setting (the program cloned
    /// when it asks for deep copies) and both flags.
    kyImpostor(const kyImpostor& other);
    /// Deletes the ticker first, so that no tick runs on a half-destroyed
    /// impostor.
    ~kyImpostor() override;
    kyReference* clone() const override;

    void setUseLodDistance(const bool& on) { m_useLodDistance = on ? 1 : 0; }
    bool getUseLodDistance() const { return m_useLodDistance != 0; }
    void setBaseColor(const kyVec4& colour) { m_baseColor = colour; }
    const kyVec4& getBaseColor() const { return m_baseColor; }
    void setNear(const float& value) { m_near = value; }
    const float& getNear() const { return m_near; }
    void setNearFade(const float& value) { m_nearFade = value; }
    const float& getNearFade() const { return m_nearFade; }
    void setFar(const float& value) { m_far = value; }
    const float& getFar() const { return m_far; }
    void setFarFade(const float& value) { m_farFade = value; }
    const float& getFarFade() const { return m_farFade; }
    void setMaxHalfDist(const float& value) { m_maxHalfDist = value; }
    const float& getMaxHalfDist() const { return m_maxHalfDist; }
    void setProgram(kyGFXProgram* program);
    kyGFXProgram* getProgram() const { return m_program.get(); }

    /// The group's updateNode, then impostor mode and the tick request are
    /// cleared (the next render traversal triggers a tick again).
    void updateNode() override;
    /// True unless impostor mode is set.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    /// 13 in impostor mode, else -1.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;

    /// The background step: three 512 x 512 RGBA images, the node edit
    /// lock taken and given back at once. When an editor holds the lock the
    /// step does not wait: it asks for another tick and returns.
    void onTick() override;

    bool getImpostorMode() const { return m_impostorMode != 0; }
    bool getTickRequested() const { return m_tickRequested != 0; }
    /// Background steps that got through the edit lock.
    unsigned int getCompletedTicks() const { return m_completedTicks.load(); }

protected:
    void setImpostorMode(bool on) { m_impostorMode = on ? 1 : 0; }

private:
    kyImpostor& operator=(const kyImpostor&) = delete;
    /// Impostor mode, render traversal: the distance tests and the colour.
    void drawImpostor(kyContext* context);

    unsigned char m_useLodDistance;
    kyVec4 m_baseColor;
    float m_near;
    float m_nearFade;
    float m_far;
    float m_farFade;
    float m_maxHalfDist;
    kyRefPointer<kyGFXProgram> m_program;
    unsigned char m_impostorMode;
    unsigned char m_tickRequested;
    std::atomic<unsigned int> m_completedTicks;
};

#endif
