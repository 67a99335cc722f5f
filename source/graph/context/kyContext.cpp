#include "kyContext.h"

#include "kyBodyGuard.h"
#include "kyEnvironment.h"
#include "kyGraphLibrary.h"
#include "kyGraphicsEngine.h"
#include "kyGroup.h"
#include "kyLibReference.h"
#include "kyLod.h"
#include "kyMutex.h"
#include "kyState.h"
#include "kyThread.h"
#include "kyTime.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"
#include "kyUpdateID.h"

#include <atomic>
#include <vector>

#include "implementation/kyGraphicsConstants.h"
#include "platform/kyPlatformForkChild.h"

KY_DEFINE_TYPE(kyContext, kyReference);

namespace {

/// One thread's current-context slot. Only its thread writes the context,
/// except the shut-down clearing, so the two exchange it atomically; the slot
/// holds a reference to the context in it. A thread that ends with a context
/// current leaves its slot (the context stays registered, as before) to a
/// later thread given the same system ID; one that ends without gives it
/// back (thread ID 0) for the next new thread.
struct kyContextThreadSlot
{
    unsigned int m_thread = 0;
    std::atomic<kyContext*> m_context{nullptr};
    kyContextThreadSlot* m_next = nullptr;
};

/// The calling thread's slot, found or made on its first use of the registry
/// (null before). A plain pointer: nothing runs at thread exit.
thread_local kyContextThreadSlot* t_kyContextSlot = nullptr;

/// The process-wide data of the contexts: the current-context registry, a list
/// of per-thread slots under one mutex that only a thread's first use, the
/// look-up by thread ID and the shut-down clearing take; the render count
/// under its own; the serial counter and the context-ID manager under a third.
/// kyMemCheck tells contexts released after it at process end that it is
/// gone.
struct kyContextProcessData
{
    kyContextProcessData() = default;
    kyContextProcessData(const kyContextProcessData&) = delete;
    kyContextProcessData& operator=(const kyContextProcessData&) = delete;
    ~kyContextProcessData()
    {
        while (kyContextThreadSlot* slot = m_slots) {
            m_slots = slot->m_next;
            if (kyContext* context = slot->m_context.exchange(nullptr))
                context->unref();
            delete slot;
        }
    }

    kyMutex m_registryMutex;
    kyContextThreadSlot* m_slots = nullptr;

    kyMutex m_renderCountMutex;
    unsigned long long m_renderCount = 0;

    kyMutex m_idMutex;
    kyUniqueIDManager m_ids;
    unsigned int m_serialCounter = 0;
};

/// Gives the thread's slot back at thread exit when no context is current in
/// it, so that threads coming and going do not add slots without end.
struct kyContextSlotRelease
{
    kyContextSlotRelease() = default;
    kyContextSlotRelease(const kyContextSlotRelease&) = delete;
    kyContextSlotRelease& operator=(const kyContextSlotRelease&) = delete;
    ~kyContextSlotRelease();
};
thread_local kyContextSlotRelease t_kyContextSlotRelease;

/// The slot of thread (under the registry mutex), or null.
kyContextThreadSlot* kyContextFindSlot(kyContextProcessData& data, unsigned int thread)
{
    for (kyContextThreadSlot* slot = data.m_slots; slot; slot = slot->m_next) {
        if (slot->m_thread == thread)
            return slot;
    }
    return nullptr;
}

kyMemCheck<kyContextProcessData> s_contextProcessData;

/// One weight-1/101 step of a running average.
double kyContextAverage(double average, double value)
{
    return (average * 100.0 + value) / 101.0;
}

template <class T>
T* kyContextStale()
{
    return reinterpret_cast<T*>(kyContext::STALE_MARKER);
}

template <class T>
void kyContextMarkStale(kyArray<T*>& array)
{
    for (unsigned int i = 0; i < array.getSize(); ++i)
        array[i] = kyContextStale<T>();
}

} // namespace

kyContext::kyContext() : kyReference()
{
    initialise();
}

kyContext::kyContext(const kyContext& other) : kyReference()
{
    initialise();
    m_sceneTransform = other.m_sceneTransform;
    m_inverseSceneTransform = other.m_inverseSceneTransform;
    m_projection = other.m_projection;
    m_inverseProjection = other.m_inverseProjection;
    m_stencilMask = other.m_stencilMask;
}

kyContext::~kyContext()
{
    if (s_contextProcessData.isValidMemory()) {
        kyContextProcessData& data = s_contextProcessData;
        kyBodyGuard guard(data.m_idMutex);
        data.m_ids.freeID(m_contextID);
    }
}

void kyContext::initialise()
{
    kyContextProcessData& data = s_contextProcessData;
    {
        kyBodyGuard guard(data.m_idMutex);
        m_contextID = data.m_ids.allocateID();
        m_serialNumber = ++data.m_serialCounter;
    }
    m_creatingThread = kyThread::getThreadID();
    m_libraryReference = kyGetLibReference_graph();
    m_renderUnderEditLock = 0;
    m_intersectCount = 0;
    m_intersectInUse = 0;

    m_platformContext = nullptr;
    m_stateOwner = this;

    m_currentState = nullptr;
    m_defaultState = new kyState();
    m_defaultState->disableAllNonEnabledModes();
    m_stateDirty = 0;
    m_stateStack.setChunk(100);
    m_globalState = nullptr;
    m_lineStippleEnabled = 0;
    m_polygonModeTouched = 0;
    m_polygonOffsetEnable = 0;
    m_frontPolygonModeCache = 0;
    m_backPolygonModeCache = 0;
    m_materialTransparency = 1.0f;
    m_activeFrontMaterial = kyContextStale<kyMaterial>();
    m_activeBackMaterial = kyContextStale<kyMaterial>();
    m_depthFunction = KY_GL_LEQUAL;
    m_depthTestEnabled = 1;
    m_depthMaskEnabled = 1;
    m_useDepthBuffer = 1;
    const unsigned int units = kyGraphicsEngine::s_numberOfTextureUnits;
    m_activeTextures.setSize(units);
    m_activeTexEnvs.setSize(units);
    m_activeTexGens.setSize(units);
    kyContextMarkStale(m_activeTextures);
    kyContextMarkStale(m_activeTexEnvs);
    kyContextMarkStale(m_activeTexGens);
    m_activePrograms.setSize(PROGRAM_TYPES);
    m_currentPrograms.setSize(PROGRAM_TYPES);
    for (unsigned int i = 0; i < PROGRAM_TYPES; ++i) {
        m_activePrograms[i] = nullptr;
        m_currentPrograms[i] = nullptr;
    }
    m_programsActive = 0;
    m_currentProgramObject = 0;
    m_depthRender = 0;
    m_activeSeparation = 0;
    m_currentStateTexture = kyContextStale<kyTexture>();
    m_currentStateMaterial = kyContextStale<kyMaterial>();
    m_stateAttributes.setChunk(3000);
    m_stateAttributes.setCapacity(3000);
    m_currentStateAttribute = nullptr;
    m_sentStateAttribute = nullptr;
    m_blendEnabled = 0;
    m_alphaTestEnabled = 0;
    m_halfAlphaPass = 0;
    m_cullFaceMode = 0;

    m_stateIndex = 0;
    m_activeStateIndex = 0;
    m_lightStateIndex = 0;
    m_activeLightStateIndex = 0;
    m_clipStateIndex = 0;
    m_activeClipStateIndex = 0;
    m_fogStateIndex = 0;
    m_activeFogStateIndex = 0;
    m_transformIndex = 0;
    m_activeTransformIndex = 0;
    m_transformBaseIndex = 0;
    m_activeTransformBaseIndex = 0;

    m_globalAmbient = kyVec4(0.2f, 0.2f, 0.2f, 1.0f);
    m_localViewer = 1;
    m_twoSidedLighting = 0;

    m_currentMaxScale = 1.0f;
    m_inverseMaxScaleStale = 1;
    m_sceneTransform.makeIdentity();
    m_inverseSceneTransform.makeIdentity();
    m_projection.makeIdentity();
    m_inverseProjection.makeIdentity();
    m_camera = nullptr;
    m_frame = 0;
    m_frameFraction = 0.0;
    m_nextFrame = 0;

    m_frameTime = 0.0;
    m_forcedFrameTime = 0.0;
    m_frameStart = 0.0;
    m_frameCounter = 0;
    m_updateRenderCount = 1;
    m_renderCount = 0;
    m_stencilMask = 0;
    m_texturePassUnit = 0;
    m_viewportWidth = m_viewportHeight = m_viewportX = m_viewportY = 0;
    m_compiled = 0;
    m_stateTransparency = 1.0f;
    m_stateColorScale = 1.0f;
    m_stateTransparent = 0;
    m_preSceneTime = m_updateTime = m_traversalTime = m_drawTime = m_idleTime = 0.0;
    m_averageDrawTime = m_averageIdleTime = m_averageTraversalTime = 0.0;
    m_averagePreSceneTime = m_averageUpdateTime = 0.0;

    m_passParity = 0;
    m_secondaryContext = nullptr;
    m_maxTransparencySortDistance = 1e99;
    m_minCullFactorSize = 0.0f;
    m_currentRenderStage = 0;

    m_textureStorage = new kyRefIdStorage();
    m_displayListStorage = new kyRefIdStorage();
    m_bufferStorage = new kyRefIdStorage();
    m_frameBufferStorage = new kyRefIdStorage();
    m_renderBufferStorage = new kyRefIdStorage();
    m_multiThreadRender = 0;
    m_boundArrayBuffer = 0;
    m_boundElementBuffer = 0;

    m_cameraPosition = kyVec3_<double>(0.0, 0.0, 0.0);
    m_useRoiPosition = 0;
    m_roiCullRadiusScale = 1.0f;
    m_roiLoaderFlags[0] = 1;
    m_roiLoaderFlags[1] = 0;
    m_infiniteFarPlane = 0;
    for (unsigned char& component : m_colorMask)
        component = 1;
    m_stereoBuffers = 0;

    resetFrameStatistics();
    m_seedValue = 0;
    m_seedPath = 0;
    m_originScale = 1.0f;
    m_particleDepthScale = 1.0f;
    m_maxVBOInits = 10;
    m_maxDisplayListInits = 10;
    m_lineWidth = 0.0f;
    m_pointSize = 0.0f;

    m_pathTracking = 0;
    m_selectionPathValue = 0.0;
    m_selectionPathStep = 0.0;
    m_selectedNode = nullptr;
    m_selectedPath = 0.0;
    m_cullMask = 0;
}

void kyContext::resetFrameStatistics()
{
    m_statistics = kyContextStatistics();
    m_textureUploadTime = 0.0;
    m_textureActivations = 0;
    m_textureBytes = 0;
    m_textureUploads = 0;
    m_vboInits = 0;
    m_displayListInits = 0;
    m_statisticsWord = 0;
}

// --- Registry ----------------------------------------------------------------

namespace {

/// In a forked child the thread that forked has a new system ID: it forgets
/// the slot of its parent thread and finds or makes its own on next use.
void kyContextForgetSlotInForkChild()
{
    t_kyContextSlot = nullptr;
}

/// The calling thread's slot: the one remembered in the thread, else the
/// registered slot of its ID, made when there is none. The remembered slot
/// is always the thread's own (a forked child forgets it above), so the fast
/// path needs no thread ID.
kyContextThreadSlot& kyContextOwnSlot()
{
    if (kyContextThreadSlot* own = t_kyContextSlot) [[likely]]
        return *own;
    const unsigned int thread = kyThread::getThreadID();
    kyContextProcessData& data = s_contextProcessData;
    kyBodyGuard guard(data.m_registryMutex);
    static const bool s_forkHandlerSet = [] {
        kyPlatformGraphOnForkChild(&kyContextForgetSlotInForkChild);
        return true;
    }();
    static_cast<void>(s_forkHandlerSet);
    kyContextThreadSlot* slot = kyContextFindSlot(data, thread);
    if (!slot) {
        slot = kyContextFindSlot(data, 0);
        if (!slot) {
            slot = new kyContextThreadSlot;
            slot->m_next = data.m_slots;
            data.m_slots = slot;
        }
        slot->m_thread = thread;
    }
    t_kyContextSlot = slot;
    // Its first use registers the thread-exit release.
    static_cast<void>(&t_kyContextSlotRelease);
    return *slot;
}

kyContextSlotRelease::~kyContextSlotRelease()
{
    kyContextThreadSlot* slot = t_kyContextSlot;
    t_kyContextSlot = nullptr;
    if (!slot || !s_contextProcessData.isValidMemory())
        return;
    kyContextProcessData& data = s_contextProcessData;
    kyBodyGuard guard(data.m_registryMutex);
    if (!slot->m_context.load(std::memory_order_acquire) && slot->m_thread == kyThread::getThreadID())
        slot->m_thread = 0;
}

} // namespace

void kyContext::setCurrentContext(kyContext* context)
{
    kyContextThreadSlot& slot = kyContextOwnSlot();
    if (slot.m_context.load(std::memory_order_acquire) == context)
        return;
    // The new context is referenced before the old one is let go, so that a
    // context made current again never drops to no reference on the way; the
    // exchange hands the old reference to exactly one of this thread and a
    // concurrent shut-down clearing.
    if (context)
        context->ref();
    if (kyContext* previous = slot.m_context.exchange(context, std::memory_order_acq_rel))
        previous->unref();
}

kyContext* kyContext::getCurrentContext()
{
    return kyContextOwnSlot().m_context.load(std::memory_order_acquire);
}

kyContext* kyContext::getCurrentContext(unsigned int threadID)
{
    kyContextProcessData& data = s_contextProcessData;
    kyBodyGuard guard(data.m_registryMutex);
    kyContextThreadSlot* slot = kyContextFindSlot(data, threadID);
    return slot ? slot->m_context.load(std::memory_order_acquire) : nullptr;
}

void kyContext::clearContextStorage()
{
    kyContextProcessData& data = s_contextProcessData;
    kyBodyGuard guard(data.m_registryMutex);
    // Each slot's reference is taken out first, so that no thread lets a
    // context go while it is being cleaned; the slots stay (their threads
    // keep pointing at them), and the released contexts are never handed out
    // again.
    std::vector<kyContext*> taken;
    for (kyContextThreadSlot* slot = data.m_slots; slot; slot = slot->m_next) {
        if (kyContext* context = slot->m_context.exchange(nullptr, std::memory_order_acq_rel))
            taken.push_back(context);
    }
    for (kyContext* context : taken)
        context->cleanContext();
    for (kyContext* context : taken)
        context->unref();
}

unsigned long long kyContext::getCurrentRenderCount()
{
    kyContextProcessData& data = s_contextProcessData;
    kyBodyGuard guard(data.m_renderCountMutex);
    return data.m_renderCount;
}

void kyContext::updateCurrentRenderCount()
{
    kyContextProcessData& data = s_contextProcessData;
    kyBodyGuard guard(data.m_renderCountMutex);
    ++data.m_renderCount;
}

double kyContext::getPathID(kyList<kyNode>& path)
{
    double value = 0.0;
    double scale = 1.0;
    for (kyListNode<kyNode>* link = path.getFirstNode(); link && link->m_next; link = link->m_next) {
        kyNode* node = link->m_item;
        if (!node || !node->isOfType(kyGroup::getClassType()))
            continue;
        const kyGroup* group = static_cast<const kyGroup*>(node);
        const unsigned int count = group->getNumberOfNodes();
        const unsigned int index = group->getNodeIndex(link->m_next->m_item);
        if (count == 0 || index >= count)
            continue;
        scale /= count;
        value += index * scale;
    }
    return value;
}

// --- Frame -------------------------------------------------------------------

void kyContext::resetFrame()
{
    const double now = kyTime::systemSeconds();
    double idle = now - m_frameStart - m_traversalTime - m_drawTime - m_preSceneTime - m_updateTime;
    if (idle < 0.0)
        idle = 0.0;
    m_idleTime = idle;
    // The frame start stays on the clock so the frame's timings hold; only
    // the time the frame shows (shaders, animation) is forced.
    m_frameStart = now;
    m_frameTime = m_forcedFrameTime != 0.0 ? m_forcedFrameTime : now;

    m_selectionPathValue = 0.0;
    m_selectionPathStep = 1.0;

    resetFrameStatistics();

    if (m_averageDrawTime == 0.0) {
        m_averageDrawTime = m_drawTime;
        m_averageIdleTime = m_idleTime;
        m_averageTraversalTime = m_traversalTime;
        m_averagePreSceneTime = m_preSceneTime;
        m_averageUpdateTime = m_updateTime;
    } else {
        m_averageDrawTime = kyContextAverage(m_averageDrawTime, m_drawTime);
        m_averageIdleTime = kyContextAverage(m_averageIdleTime, m_idleTime);
        m_averageTraversalTime = kyContextAverage(m_averageTraversalTime, m_traversalTime);
        m_averagePreSceneTime = kyContextAverage(m_averagePreSceneTime, m_preSceneTime);
        m_averageUpdateTime = kyContextAverage(m_averageUpdateTime, m_updateTime);
    }
}

void kyContext::resetTraversalIndex(kyTraverseAction* action)
{
    kyTransform::setCurrentMaxScale(this, 1.0f);
    kyTransform::resetIndex(this);
    kyTransformBase::resetIndex(this);
    if (action && action->isRenderTraverser())
        resetRenderingIndex();
    kyTransform::resetPostIndex(this);
    kyLod::resetIndex(this);
}

void kyContext::resetRenderingIndex()
{
    // The pass starts from the default fog and the base clip and light
    // states, all sent; then the state's caches are invalidated, the
    // recorded list restarted and the global state applied.
    kyEnvironment::resetFogStateIndex(this);
    kyEnvironment::resetClipStateIndex(this);
    kyEnvironment::resetLightStateIndex(this);
    kyEnvironment::setLightModel(this);
    m_stateIndex = 0;
    m_activeStateIndex = -1;
    kyState::resetIndex(this);
}

void kyContext::reactivate()
{
    // Every active index is forgotten first, so that each activation below
    // sends its recorded value. Lights and planes load the matrices of their
    // own places, so the transform index to come back to is taken first.
    const unsigned int transformIndex = static_cast<unsigned int>(m_transformIndex);
    m_activeStateIndex = -1;
    m_activeLightStateIndex = -1;
    m_activeFogStateIndex = -1;
    m_activeClipStateIndex = -1;
    m_activeTransformIndex = -1;
    m_activeTransformBaseIndex = -1;
    kyStateAttribute::activateIndex(this, static_cast<unsigned int>(m_stateIndex));
    kyEnvironment::activateLightStateIndex(this, static_cast<unsigned int>(m_lightStateIndex));
    kyEnvironment::activateFogStateIndex(this, static_cast<unsigned int>(m_fogStateIndex));
    kyEnvironment::activateClipStateIndex(this, static_cast<unsigned int>(m_clipStateIndex));
    kyTransform::activateIndex(this, transformIndex);
    kyTransformBase::activateIndex(this, static_cast<unsigned int>(m_transformBaseIndex));
}

void kyContext::readBackState(kyEnumBits bits)
{
    if ((bits & 0x0D56u) == 0)
        return;
    m_depthTestEnabled = kyGraphicsAbstractionLayer::imp_kyIsEnabled(KY_GL_DEPTH_TEST) ? 1 : 0;
    unsigned char mask = 0;
    kyGraphicsAbstractionLayer::imp_kyGetBooleanv(KY_GL_DEPTH_WRITEMASK, &mask);
    m_depthMaskEnabled = mask ? 1 : 0;
    int function = static_cast<int>(m_depthFunction);
    kyGraphicsAbstractionLayer::imp_kyGetIntegerv(KY_GL_DEPTH_FUNC, &function);
    m_depthFunction = static_cast<kyEnum>(function);
}

void kyContext::transferStateTo(kyContext* target)
{
    if (!target)
        return;
    kyContext& t = *target;
    if (target != this) {
        t.m_platformContext = m_platformContext.get();
        t.m_defaultState = m_defaultState.get();
    }
    t.m_stateOwner = m_stateOwner;
    t.m_currentStateAttribute = m_currentStateAttribute;
    t.m_sentStateAttribute = nullptr;
    t.m_depthTestEnabled = m_depthTestEnabled;
    t.m_depthMaskEnabled = m_depthMaskEnabled;
    t.m_useDepthBuffer = m_useDepthBuffer;
    t.m_blendEnabled = m_blendEnabled;
    t.m_alphaTestEnabled = m_alphaTestEnabled;
    t.m_depthFunction = m_depthFunction;
    t.m_cullFaceMode = m_cullFaceMode;
    t.m_lineStippleEnabled = m_lineStippleEnabled;
    t.m_polygonModeTouched = m_polygonModeTouched;
    t.m_polygonOffsetEnable = m_polygonOffsetEnable;
    t.m_frontPolygonModeCache = m_frontPolygonModeCache;
    t.m_backPolygonModeCache = m_backPolygonModeCache;
    t.m_globalAmbient = m_globalAmbient;
    t.m_localViewer = m_localViewer;
    t.m_twoSidedLighting = m_twoSidedLighting;
    // What the shared graphics library holds of lights and clip planes.
    for (unsigned int i = 0; i < kyContextLights::LIGHTS; ++i)
        t.m_lights.m_enabled[i] = m_lights.m_enabled[i];
    t.m_lights.m_disabledByState = m_lights.m_disabledByState;
    for (unsigned int i = 0; i < kyContextClips::PLANES; ++i)
        t.m_clips.m_enabled[i] = m_clips.m_enabled[i];
    t.m_projection = m_projection;
    t.m_inverseProjection = m_inverseProjection;
    t.m_currentMaxScale = m_currentMaxScale;
    t.m_frame = m_frame;
    t.m_frameFraction = m_frameFraction;
    t.m_nextFrame = m_nextFrame;
    t.m_creatingThread = m_creatingThread;
    t.m_frameTime = m_frameTime;
    t.m_forcedFrameTime = m_forcedFrameTime;
    t.m_frameStart = m_frameStart;
    t.m_frameCounter = m_frameCounter;
    t.m_updateRenderCount = m_updateRenderCount;
    t.m_renderCount = m_renderCount;
    t.m_stencilMask = m_stencilMask;
    t.m_texturePassUnit = m_texturePassUnit;
    t.m_viewportWidth = m_viewportWidth;
    t.m_viewportHeight = m_viewportHeight;
    t.m_viewportX = m_viewportX;
    t.m_viewportY = m_viewportY;
    t.m_stateTransparency = m_stateTransparency;
    t.m_stateColorScale = m_stateColorScale;
    t.m_stateTransparent = m_stateTransparent;
    t.m_passParity = m_passParity;
    t.m_camera = m_camera;
    // Level of detail: both factors and the generic fade distance.
    t.m_lod.m_inverseSquaredLodFactor = m_lod.m_inverseSquaredLodFactor;
    t.m_lod.m_inverseLodFactor = m_lod.m_inverseLodFactor;
    t.m_lod.m_genericFadeDistance = m_lod.m_genericFadeDistance;
    t.m_maxTransparencySortDistance = m_maxTransparencySortDistance;
    t.m_minCullFactorSize = m_minCullFactorSize;
    t.m_currentRenderStage = m_currentRenderStage;
    t.m_boundArrayBuffer = m_boundArrayBuffer;
    t.m_boundElementBuffer = m_boundElementBuffer;
    t.m_useRoiPosition = m_useRoiPosition;
    t.m_cameraPosition = m_cameraPosition;
    t.m_roiCullRadiusScale = m_roiCullRadiusScale;
    t.m_roiLoaderFlags[0] = m_roiLoaderFlags[0];
    t.m_roiLoaderFlags[1] = m_roiLoaderFlags[1];
    t.m_infiniteFarPlane = m_infiniteFarPlane;
    for (unsigned int i = 0; i < 4; ++i)
        t.m_colorMask[i] = m_colorMask[i];
    t.m_stereoBuffers = m_stereoBuffers;
    t.m_textureUploadTime = m_textureUploadTime;
    t.m_textureActivations = m_textureActivations;
    t.m_textureBytes = m_textureBytes;
    t.m_textureUploads = m_textureUploads;
    t.m_originScale = m_originScale;
    t.m_seedValue = m_seedValue;
    t.m_seedPath = m_seedPath;
    // Seeds, recursion and portals: the pass continues at the same depth.
    t.m_seeds.m_recursionValue = m_seeds.m_recursionValue;
    t.m_seeds.m_recursionStep = m_seeds.m_recursionStep;
    t.m_seeds.m_portalLevel = m_seeds.m_portalLevel;
    // Region-of-interest traversal: the pass continues at the same depth.
    t.m_roi.m_depth = m_roi.m_depth;
    t.m_particleDepthScale = m_particleDepthScale;
    t.m_maxVBOInits = m_maxVBOInits;
    t.m_maxDisplayListInits = m_maxDisplayListInits;
    t.m_vboInits = m_vboInits;
    t.m_displayListInits = m_displayListInits;
    t.m_lineWidth = m_lineWidth;
    t.m_pointSize = m_pointSize;
    t.m_cullMask = m_cullMask;
    t.m_renderUnderEditLock = m_renderUnderEditLock;
    t.m_intersectCount = m_intersectCount;
    // --- Windows: the target continues this context's frame, so it may be
    // rendered from the same threads as this context.
    t.m_multiThreadRender = m_multiThreadRender;
    // --- end of the windows' part.
    // The target draws through the same platform context: the program object
    // in use there, and its inverse model-view location, are this context's.
    t.m_currentProgramObject = m_currentProgramObject;
    t.m_transforms.m_modelViewInverseLocation = m_transforms.m_modelViewInverseLocation;
    // A context handing its programs to itself must not touch its own table.
    if (m_programsActive && target != this) {
        t.m_activePrograms = m_activePrograms;
        t.m_programsActive = m_programsActive;
    }
    if (m_currentStateAttribute && (m_currentStateAttribute->getDebugMode() & 4u) != 0)
        t.m_statistics = m_statistics;

    // Everything the target's caches say is now unknown.
    kyContextMarkStale(t.m_activeTextures);
    kyContextMarkStale(t.m_activeTexEnvs);
    kyContextMarkStale(t.m_activeTexGens);
    t.m_currentStateTexture = kyContextStale<kyTexture>();
    t.m_currentStateMaterial = kyContextStale<kyMaterial>();
    t.m_activeFrontMaterial = kyContextStale<kyMaterial>();
    t.m_activeBackMaterial = kyContextStale<kyMaterial>();
    t.m_activeSeparation = 0;
    t.m_inverseMaxScaleStale = 1;
    t.m_seedPath = 0;
    t.m_activeLightStateIndex = -1;
    t.m_activeClipStateIndex = -1;
    t.m_activeStateIndex = -1;
    t.m_activeTransformIndex = -1;
    t.m_activeFogStateIndex = -1;
    t.m_activeTransformBaseIndex = -1;
}

void kyContext::cleanContext()
{
    m_stateAttributes.setSize(0);
    m_stateAttributes.setCapacity(0);
    m_currentStateAttribute = nullptr;
    m_sentStateAttribute = nullptr;
    m_transforms.clean();
    m_lights.clean();
    m_clips.clean();
    m_fog.clean();
    m_defaultState = nullptr;
    m_globalState = nullptr;
    m_stateStack.setSize(0);
    m_stateStack.setCapacity(0);
    m_currentState = nullptr;
    // What the graphics library has in use is no longer known.
    m_currentProgramObject = UNKNOWN_PROGRAM_OBJECT;
    m_transforms.m_modelViewInverseLocation = -1;
    m_lineWidth = 0.0f;
    m_pointSize = 0.0f;
    m_intersectCount = 0;
    m_intersectInUse = 0;
    // --- Windows: the multi-thread-render permission is its owner's setting,
    // not a table: a cleaned context keeps it.
    // Level of detail: the results and stacks grow back on demand.
    m_lod.m_index = 0;
    m_lod.m_results.setSize(0);
    m_lod.m_results.setCapacity(0);
    m_lod.m_distanceStack.clear();
    m_lod.m_forceMaskStack.clear();
    // Seeds, recursion and portals.
    m_seedValue = 0;
    m_seedPath = 0;
    m_seeds = SeedFields();
    // Frame sequences.
    m_frame = 0;
    m_nextFrame = 0;
    m_frameFraction = 0.0;
    m_frameSaves = FrameSaveFields();
    // Region-of-interest traversal.
    m_roi = RoiFields();
}

void kyContext::pushFrameData()
{
    m_frameSaves.m_frameStack.push(m_frame);
    m_frameSaves.m_nextFrameStack.push(m_nextFrame);
    m_frameSaves.m_fractionStack.push(m_frameFraction);
}

void kyContext::popFrameData()
{
    m_frame = m_frameSaves.m_frameStack.pop();
    m_nextFrame = m_frameSaves.m_nextFrameStack.pop();
    m_frameFraction = m_frameSaves.m_fractionStack.pop();
}

kyRecursiveData& kyContext::getRecursionRecord(unsigned int id)
{
    return m_stateOwner->m_seeds.m_records[id];
}

void kyContext::cleanStateAttributes()
{
    for (unsigned int i = 0; i < m_stateAttributes.getSize(); ++i)
        m_stateAttributes[i] = kyStateAttribute();
    m_stateAttributes.setSize(0);
}

// --- Plain stores --------------------------------------------------------------

void kyContext::setGlobalState(kyState* state)
{
    m_globalState = state;
}

void kyContext::setColorMask(bool r, bool g, bool b, bool a)
{
    m_colorMask[0] = r ? 1 : 0;
    m_colorMask[1] = g ? 1 : 0;
    m_colorMask[2] = b ? 1 : 0;
    m_colorMask[3] = a ? 1 : 0;
}

void kyContext::setMaxTransparencySortDistance(const float& distance)
{
    const double d = distance;
    m_maxTransparencySortDistance = d * d;
}

void kyContext::setSelectedNode(kyList<kyNode>& path)
{
    m_selectedPath = getPathID(path);
    m_selectedNode = path.getLast();
    m_pathTracking = 1;
}

void kyContext::setNoSelectedNode()
{
    m_selectedNode = nullptr;
    m_selectedPath = 1.0;
    m_pathTracking = 0;
}

void kyContext::setFrameData(unsigned int frame, double fraction, unsigned int next)
{
    m_frame = frame;
    m_frameFraction = fraction;
    m_nextFrame = next;
}

void kyContext::setViewport(unsigned int x, unsigned int y, unsigned int width, unsigned int height)
{
    m_viewportX = x;
    m_viewportY = y;
    m_viewportWidth = width;
    m_viewportHeight = height;
}

float kyContext::getLodScaledDistance2(const kyVec3& point)
{
    if (isInverseMaxScaleStale()) {
        const float scale = getCurrentMaxScale();
        setInverseSquaredScale(scale != 0.0f ? 1.0f / (scale * scale) : 1.0f);
        setInverseMaxScaleStale(false);
    }
    const kyMatrix4& m = getModelView();
    float x = m[0] * point.x + m[4] * point.y + m[8] * point.z + m[12];
    float y = m[1] * point.x + m[5] * point.y + m[9] * point.z + m[13];
    float z = m[2] * point.x + m[6] * point.y + m[10] * point.z + m[14];
    const float w = m[3] * point.x + m[7] * point.y + m[11] * point.z + m[15];
    if (w != 1.0f && w != 0.0f) {
        x /= w;
        y /= w;
        z /= w;
    }
    return (x * x + y * y + z * z) * getInverseSquaredScale() * getInverseSquaredLodFactor();
}
