#include "kyScene.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyPerformanceSection.h"
#include "kyRenderAction.h"
#include "kyRefPointer.h"
#include "kyTime.h"

#include <string>
#include <unordered_map>
#include <vector>

KY_DEFINE_TYPE(kyScene, kyGroup);

namespace {

/// Scene name -> scenes in construction order; plain pointers.
struct kySceneRegistry
{
    kyMutex m_mutex{true};
    std::unordered_map<std::string, std::vector<kyScene*>> m_byName;
};

/// Built on first use, so that scenes made by other libraries' start-up find
/// it; kyMemCheck tells scenes destroyed after it at process end that it is gone.
kyMemCheck<kySceneRegistry>& kySceneRegistryInstance()
{
    static kyMemCheck<kySceneRegistry> s_registry;
    return s_registry;
}

std::string kySceneKey(const kyString& name)
{
    return std::string(name.getString(), name.length());
}

} // namespace

kyScene::kyScene(const kyString& name) : kyGroup(name), m_registeredName(name), m_registered(true)
{
    kyMemCheck<kySceneRegistry>& registry = kySceneRegistryInstance();
    {
        kyBodyGuard guard(registry.m_mutex);
        registry.m_byName[kySceneKey(name)].push_back(this);
    }
    if (!name.isEmpty())
        kyMessage::message(static_cast<kyMessageLevel>(0x2800), "Created new kyScene '%s'", name);
}

kyScene::kyScene(const kyScene& other) : kyGroup(other), m_registeredName(), m_registered(false) {}

kyScene::~kyScene()
{
    if (!m_registered)
        return;
    kyMemCheck<kySceneRegistry>& registry = kySceneRegistryInstance();
    if (!registry.isValidMemory())
        return;
    kyBodyGuard guard(registry.m_mutex);
    const auto found = registry.m_byName.find(kySceneKey(m_registeredName));
    if (found == registry.m_byName.end())
        return;
    std::vector<kyScene*>& scenes = found->second;
    for (auto it = scenes.begin(); it != scenes.end(); ++it) {
        if (*it == this) {
            scenes.erase(it);
            break;
        }
    }
    if (scenes.empty())
        registry.m_byName.erase(found);
}

kyReference* kyScene::clone() const
{
    return new kyScene(*this);
}

kyScene* kyScene::findScene(kyString name, kyScene* after)
{
    kyMemCheck<kySceneRegistry>& registry = kySceneRegistryInstance();
    if (!registry.isValidMemory())
        return nullptr;
    kyBodyGuard guard(registry.m_mutex);
    const auto found = registry.m_byName.find(kySceneKey(name));
    if (found == registry.m_byName.end())
        return nullptr;
    const std::vector<kyScene*>& scenes = found->second;
    if (!after)
        return scenes.front();
    for (std::size_t i = 0; i + 1 < scenes.size(); ++i) {
        if (scenes[i] == after)
            return scenes[i + 1];
    }
    return nullptr;
}

void kyScene::renderScene(kyContext* context, kyTraverseAction* action)
{
    kyEnterPerformanceSection("_node_upd");
    const double frameStart = context->getFrameStart();
    const double preScene = kyTime::systemSeconds() - frameStart;
    context->setPreSceneTime(preScene);
    if (hasActiveActions())
        this->action(KY_NODE_ACTION_PRE_SCENE_UPDATE, context, action);
    updateNodeData(false);
    if (hasActiveActions())
        this->action(KY_NODE_ACTION_POST_SCENE_UPDATE, context, action);
    const double update = kyTime::systemSeconds() - frameStart - preScene;
    context->setUpdateTime(update);
    kyLeavePerformanceSection();

    kyRenderAction* renderAction =
        action->isOfType(kyRenderAction::getClassType()) ? static_cast<kyRenderAction*>(action) : nullptr;
    context->getCullers().clear();
    if (hasActiveActions())
        this->action(KY_NODE_ACTION_PRE_SCENE_RENDER, context, action);
    context->setCurrentRenderStage(-1);
    context->resetTraversalIndex(action);
    if (renderAction) {
        // Reset, traversal and render stages, timed by the action itself.
        renderAction->render(this, context, true);
    } else {
        kyEnterPerformanceSection("_cull");
        action->initTraversal(context);
        action->traverse(this, context);
        kyLeavePerformanceSection();
        context->setTraversalTime(kyTime::systemSeconds() - frameStart - preScene - update);
    }
    if (hasActiveActions())
        this->action(KY_NODE_ACTION_POST_SCENE_RENDER, context, action);
    // With a platform context current, the textures and program states
    // loaders queued for this context go up within the per-frame budget.
    if (context->getPlatformContext()) {
        context->getTexturePreCache().upload(context);
        context->getGFXProgramPreCache().upload(context);
    }
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above). A constructed scene enters the registry; its copy
/// does not.
kyObject* kySceneMakePrototype()
{
    kyRefPointer<kyScene> scene(new kyScene);
    return static_cast<kyObject*>(scene->clone());
}
const bool s_kySceneFactoryRegistered = (kyObject::registerFactoryObject(kySceneMakePrototype()), true);
} // namespace
