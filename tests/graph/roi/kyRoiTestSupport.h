#ifndef KYROITESTSUPPORT_H
#define KYROITESTSUPPORT_H

// Shared by the region-of-interest tests: a transform traversal, a context
// whose eye and time the test sets, a camera that culls by a rule, a loader
// in the loaded state without a loader thread, two loader threads for a
// test's life and kyd tiles to page.

#include "kyByteTestSupport.h"
#include "kyCamera.h"
#include "kyContext.h"
#include "kyDbFlags.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyGroup.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyRoi.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <functional>
#include <string>
#include <vector>

namespace kyRoiTest {

/// A transform traversal that notes the names of the nodes it enters.
class Walk : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
    void preTraverseAction(kyNode* node, kyContext* context) override
    {
        if (m_record && !node->getName().isEmpty())
            m_entered.emplace_back(node->getName().getString());
        kyTraverseAction::preTraverseAction(node, context);
    }
    bool m_record = false;
    std::vector<std::string> m_entered;
};

/// The eye at eye (the scene transform moves the world by -eye) and the
/// context time at time.
inline void place(kyContext* context, const kyVec3_<double>& eye, double time)
{
    kyMatrix4& scene = context->getSceneTransform();
    scene.makeIdentity();
    scene[12] = static_cast<float>(-eye.x);
    scene[13] = static_cast<float>(-eye.y);
    scene[14] = static_cast<float>(-eye.z);
    kyTransform::resetIndex(context);
    context->setFrameTime(time);
}

/// A camera whose visibility is the test's rule on the tested sphere.
class RuleCamera : public kyCamera
{
public:
    explicit RuleCamera(std::function<bool(const kyVec3&, float)> visible) : m_visible(std::move(visible)) {}
    kyMatrix4_<float> getProjectionTransform() override { return kyMatrix4_<float>(); }
    bool isVisible(kyContext*, kyNode* node) override
    {
        return m_visible(node->getBoundaryCenter(), node->getBoundaryRadius());
    }
    bool isBeyondFarPlane(kyContext*, kyNode*) override { return false; }

private:
    std::function<bool(const kyVec3&, float)> m_visible;
};

/// A loader in state 1 with its load requested, made the way a stream
/// brings back preloaded content (no loader thread involved).
inline kyDynamicLoader* loadedLoader(const char* name)
{
    kyRefPointer<kyDynamicLoader> source(new kyDynamicLoader(name));
    source->setPreload(true);
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(16);
    source->write(&out);
    kyTestSupport::ByteStream in(out.rest());
    in.setAdapterVersion(16);
    kyDynamicLoader* loader = new kyDynamicLoader(name);
    loader->read(&in);
    return loader;
}

/// Two loader threads while it lives (the manager stopped before and
/// after, one thread again afterwards).
class LoaderThreads
{
public:
    LoaderThreads()
    {
        kyDynamicLoaderManager::stopManager(0, true);
        kyDynamicLoaderManager::setNumberOfActiveLoaders(2);
        kyDynamicLoaderManager::startManager(0, true);
    }
    ~LoaderThreads()
    {
        kyDynamicLoaderManager::stopManager(0, true);
        kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
    }
    LoaderThreads(const LoaderThreads&) = delete;
    LoaderThreads& operator=(const LoaderThreads&) = delete;
};

/// Tile (i, j): a group "t<i>_<j>" with one leaf, saved as a kyd file in
/// folder (a kyd writer must be registered); answers its path.
inline std::string kydTile(const std::string& folder, int i, int j)
{
    const std::string name = "t" + std::to_string(i) + "_" + std::to_string(j);
    const std::string path = folder + "/" + name + ".kyd";
    kyRefPointer<kyGroup> group(new kyGroup(name.c_str()));
    group->addNode(new kyNode((name + "-leaf").c_str()));
    const bool saved =
        kyDbManager::saveDB(group.get(), path.c_str(), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString());
    return saved ? path : std::string();
}

/// Opens the protected checks for the tests.
class ProbeRoi : public kyRoi
{
public:
    using kyRoi::checkCulledRoiNodes;
    using kyRoi::checkRoiNodeActivation;
};

} // namespace kyRoiTest

#endif
