#ifndef KYCONTEXT_H
#define KYCONTEXT_H

#include "kyArray.h"
#include "kyContextEnvironment.h"
#include "kyContextTransforms.h"
#include "kyCullMask.h"
#include "kyCuller.h"
#include "kyDynamicArray.h"
#include "kyDynamicTypeContainer.h"
#include "kyGFXProgramPreCache.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyList.h"
#include "kyMatrix.h"
#include "kyQueue.h"
#include "kyRecursiveData.h"
#include "kyRefIdStorage.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyRenderStageList.h"
#include "kyStateAttribute.h"
#include "kyTexturePreCache.h"
#include "kyVec.h"

#include <cstdint>

class kyCamera;
class kyGFXProgram;
class kyLibReference;
class kyMaterial;
class kyTexEnv;
class kyTexGen;
class kyTexture;

/// Drawing statistics of one frame, cleared by resetFrame.
struct kyContextStatistics
{
    unsigned int m_drawnGeometries = 0;
    unsigned int m_drawnPrimitives = 0;
    unsigned int m_drawnVertices = 0;
    unsigned int m_stateChanges = 0;
    // Primitives drawn (kyGraphicsStats prints them).
    unsigned int m_totalTriangles = 0;
    unsigned int m_triangles = 0;
    unsigned int m_quads = 0;
    unsigned int m_quadStrips = 0;
    unsigned int m_triangleFans = 0;
    unsigned int m_triangleStrips = 0;
    unsigned int m_polygons = 0;
    unsigned int m_points = 0;
    unsigned int m_lines = 0;
    unsigned int m_lineStrips = 0;
    unsigned int m_lineLoops = 0;
    /// Two groups of five timings: application, lock, data, cull, draw.
    double m_timings[2][5] = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
};

/// The client vertex-array enables of a context (kyVertexArrayState keeps
/// them on the state owner context).
struct kyContextClientArrays
{
    unsigned char m_vertex = 0;
    unsigned char m_normal = 0;
    unsigned char m_color = 0;
    unsigned char m_index = 0;
    unsigned char m_edgeFlag = 0;
    /// One byte per texture unit, grown to the highest unit used.
    kyArray<unsigned char> m_texCoord;
};

/// The render context: one per render target, holding what a traversal needs
/// besides the scene (camera matrices, viewport, caches of the graphics
/// library's state, per-frame timing and statistics, names waiting for
/// deletion, selection bookkeeping). Later work adds the field groups of the
/// transform stacks, lights, render stages and state resolution.
///
/// A context is used by one thread at a time, the one on which it is current;
/// the process keeps per thread which context is current (setCurrentContext,
/// getCurrentContext). The registry holds a reference to every registered
/// context. Reference counts are atomic: the registry references contexts from
/// every thread.
class KYGRAPH_EXPORT kyContext : public kyReference
{
    KY_DECLARE_TYPE()

public:
    /// The marker stored in the per-unit caches and the current state texture
    /// and material: never a real object, so the first comparison differs.
    static constexpr std::uintptr_t STALE_MARKER = 1;
    /// Number of entries of the program tables (one per program type).
    static constexpr unsigned int PROGRAM_TYPES = 6;

    kyContext();
    /// The common initialisation, then the source's scene transform, inverse
    /// scene transform, projection, inverse projection and stencil mask.
    kyContext(const kyContext& other);
    /// Gives the context ID back for reuse.
    ~kyContext() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }
    bool useDeepCopy() const override { return false; }

    // --- Current-context registry (one slot per thread) ---------------------

    /// Makes context current for the calling thread (none for null); the
    /// thread's slot references it while it is there. Takes no lock once the
    /// thread has its slot.
    static void setCurrentContext(kyContext* context);
    /// The calling thread's current context, or null.
    static kyContext* getCurrentContext();
    /// The context current on thread threadID, or null.
    static kyContext* getCurrentContext(unsigned int threadID);
    /// Cleans every registered context and empties the registry (shut-down).
    static void clearContextStorage();
    /// The process-wide render count and its increment (own mutex).
    static unsigned long long getCurrentRenderCount();
    static void updateCurrentRenderCount();
    /// The selection path value of a node path: starting with 0 and scale 1,
    /// every group followed by one of its children divides the scale by its
    /// child count and adds the child's index times the scale. A group
    /// followed by a node that is not its child adds nothing.
    static double getPathID(kyList<kyNode>& path);

    // --- Frame -----------------------------------------------------------

    /// Starts a frame: idle time, frame start and time, selection path reset,
    /// per-frame statistics cleared, running averages of the five timings
    /// (new = (old * 100 + value) / 101; the first frame takes the values).
    void resetFrame();
    /// Before a traversal: kyTransform::setCurrentMaxScale(this, 1),
    /// kyTransform::resetIndex, kyTransformBase::resetIndex, for a render
    /// traversal resetRenderingIndex, then kyTransform::resetPostIndex.
    void resetTraversalIndex(kyTraverseAction* action);
    /// kyEnvironment::resetFogStateIndex, resetClipStateIndex,
    /// resetLightStateIndex and setLightModel (the default fog and the base
    /// clip and light states are sent), then kyState::resetIndex (the state
    /// caches invalidated with their baseline sent, the recorded list
    /// restarted, the global state applied).
    void resetRenderingIndex();
    /// Re-applies the recorded indices after others drew with the library:
    /// marks the active indices unknown, then activates the state-attribute
    /// index (kyStateAttribute::activateIndex), the light, fog and clip
    /// state indices (kyEnvironment), the transform index
    /// (kyTransform::activateIndex loads its matrix) and the transform-base
    /// start.
    void reactivate();
    /// With any bit of 0x0D56 in bits: reads IsEnabled(GL_DEPTH_TEST),
    /// GetBooleanv(GL_DEPTH_WRITEMASK) and GetIntegerv(GL_DEPTH_FUNC) into the
    /// caches through the abstraction layer; otherwise nothing.
    void readBackState(kyEnumBits bits);
    /// Lets target continue from this context's state (the light and
    /// clip-plane enables among it), then marks target's
    /// caches stale and its active indices -1 so that its next activation
    /// applies everything. A null target does nothing.
    void transferStateTo(kyContext* target);
    /// Frees the large tables (they grow back on demand), releases the
    /// default and global states, empties the state stack, clears the
    /// current state and forgets which program object is in use.
    void cleanContext();
    /// Default-constructs every resolved state attribute, then empties the
    /// array (its storage stays).
    void cleanStateAttributes();

    // --- Plain stores ----------------------------------------------------

    void setColorMask(bool r, bool g, bool b, bool a);
    void setCullMask(const kyCullMaskValue& mask) { m_cullMask = mask; }
    const kyCullMaskValue& getCullMask() const { return m_cullMask; }
    void setMinCullFactorSize(const float& size) { m_minCullFactorSize = size; }
    const float& getMinCullFactorSize() const { return m_minCullFactorSize; }
    void setUpdateRenderCount(bool on) { m_updateRenderCount = on ? 1 : 0; }
    bool getUpdateRenderCount() const { return m_updateRenderCount != 0; }
    /// Stores distance squared.
    void setMaxTransparencySortDistance(const float& distance);
    /// The stored (squared) distance.
    double getMaxTransparencySortDistance() const { return m_maxTransparencySortDistance; }

    /// Selected path = getPathID(path), selected node = the path's last node
    /// (null for an empty path), path tracking on.
    void setSelectedNode(kyList<kyNode>& path);
    /// Selected node null, selected path 1.0, path tracking off.
    void setNoSelectedNode();
    kyNode* getSelectedNode() const { return m_selectedNode; }
    double getSelectedPath() const { return m_selectedPath; }
    bool getPathTracking() const { return m_pathTracking != 0; }
    double getSelectionPathValue() const { return m_selectionPathValue; }
    void setSelectionPathValue(double value) { m_selectionPathValue = value; }
    double getSelectionPathStep() const { return m_selectionPathStep; }
    void setSelectionPathStep(double step) { m_selectionPathStep = step; }

    // --- Identity --------------------------------------------------------

    /// Values an application keeps with the context.
    kyDynamicTypeContainer& getUserData() { return m_userData; }
    unsigned int getContextID() const { return m_contextID; }
    unsigned int getSerialNumber() const { return m_serialNumber; }
    unsigned int getCreatingThread() const { return m_creatingThread; }
    /// The context that owns per-context state data (itself unless a
    /// transfer made it another's).
    kyContext* getStateOwner() const { return m_stateOwner; }
    kyReference* getPlatformContext() const { return m_platformContext.get(); }
    void setPlatformContext(kyReference* context) { m_platformContext = context; }

    // --- State caches ----------------------------------------------------

    kyState* getCurrentState() const { return m_currentState; }
    void setCurrentState(kyState* state) { m_currentState = state; }
    kyState* getDefaultState() const { return m_defaultState.get(); }
    /// Set when another state became current and is not yet recorded or applied.
    unsigned char getStateChanged() const { return m_stateDirty; }
    void setStateChanged(unsigned char on) { m_stateDirty = on; }
    /// States saved by kyState::push (null entries included).
    kyDynamicArray<kyState*>& getStateStack() { return m_stateStack; }
    /// The root state applied at the start of a pass (held by reference).
    kyState* getGlobalState() const { return m_globalState.get(); }
    void setGlobalState(kyState* state);

    // Caches of the state activation: what the graphics library holds.
    unsigned char getLineStippleEnabled() const { return m_lineStippleEnabled; }
    void setLineStippleEnabled(unsigned char on) { m_lineStippleEnabled = on; }
    unsigned char getPolygonModeTouched() const { return m_polygonModeTouched; }
    void setPolygonModeTouched(unsigned char on) { m_polygonModeTouched = on; }
    /// The polygon offset kind enabled (0: none).
    unsigned int getPolygonOffsetEnable() const { return m_polygonOffsetEnable; }
    void setPolygonOffsetEnable(unsigned int kind) { m_polygonOffsetEnable = kind; }
    /// The polygon modes last sent per face (0: none since the last reset).
    unsigned int getFrontPolygonModeCache() const { return m_frontPolygonModeCache; }
    void setFrontPolygonModeCache(unsigned int mode) { m_frontPolygonModeCache = mode; }
    unsigned int getBackPolygonModeCache() const { return m_backPolygonModeCache; }
    void setBackPolygonModeCache(unsigned int mode) { m_backPolygonModeCache = mode; }
    /// The state transparency when the materials were last sent.
    float getMaterialTransparency() const { return m_materialTransparency; }
    void setMaterialTransparency(float value) { m_materialTransparency = value; }
    /// Materials in force per face; STALE_MARKER when unknown.
    kyMaterial* getActiveFrontMaterial() const { return m_activeFrontMaterial; }
    void setActiveFrontMaterial(kyMaterial* material) { m_activeFrontMaterial = material; }
    kyMaterial* getActiveBackMaterial() const { return m_activeBackMaterial; }
    void setActiveBackMaterial(kyMaterial* material) { m_activeBackMaterial = material; }
    /// Client vertex-array enables (kyVertexArrayState uses the owner's).
    kyContextClientArrays& getClientArrays() { return m_clientArrays; }
    kyEnum getDepthFunction() const { return m_depthFunction; }
    void setDepthFunction(kyEnum function) { m_depthFunction = function; }
    unsigned char getDepthTestEnabled() const { return m_depthTestEnabled; }
    void setDepthTestEnabled(unsigned char on) { m_depthTestEnabled = on; }
    unsigned char getDepthMaskEnabled() const { return m_depthMaskEnabled; }
    void setDepthMaskEnabled(unsigned char on) { m_depthMaskEnabled = on; }
    unsigned char getUseDepthBuffer() const { return m_useDepthBuffer; }
    void setUseDepthBuffer(unsigned char on) { m_useDepthBuffer = on; }
    unsigned char getBlendEnabled() const { return m_blendEnabled; }
    void setBlendEnabled(unsigned char on) { m_blendEnabled = on; }
    unsigned char getAlphaTestEnabled() const { return m_alphaTestEnabled; }
    void setAlphaTestEnabled(unsigned char on) { m_alphaTestEnabled = on; }
    unsigned int getCullFaceMode() const { return m_cullFaceMode; }
    void setCullFaceMode(unsigned int mode) { m_cullFaceMode = mode; }
    unsigned char getActiveSeparation() const { return m_activeSeparation; }
    void setActiveSeparation(unsigned char on) { m_activeSeparation = on; }

    /// Per texture unit caches, sized to the number of texture units at
    /// construction, STALE_MARKER in every entry.
    kyArray<kyTexture*>& getActiveTextures() { return m_activeTextures; }
    kyArray<kyTexEnv*>& getActiveTexEnvs() { return m_activeTexEnvs; }
    kyArray<kyTexGen*>& getActiveTexGens() { return m_activeTexGens; }
    kyTexture* getCurrentStateTexture() const { return m_currentStateTexture; }
    void setCurrentStateTexture(kyTexture* texture) { m_currentStateTexture = texture; }
    kyMaterial* getCurrentStateMaterial() const { return m_currentStateMaterial; }
    void setCurrentStateMaterial(kyMaterial* material) { m_currentStateMaterial = material; }
    /// Active and current program per program type; the active table counts
    /// while programs are active.
    kyArray<kyGFXProgram*>& getActivePrograms() { return m_activePrograms; }
    kyArray<kyGFXProgram*>& getCurrentPrograms() { return m_currentPrograms; }
    unsigned char getProgramsActive() const { return m_programsActive; }
    void setProgramsActive(unsigned char on) { m_programsActive = on; }
    /// The GLSL program object in use (0: none; UNKNOWN_PROGRAM_OBJECT after
    /// cleanContext, so that the next activation binds and the next
    /// deactivation unbinds) and the location of "gl_ModelViewMatrixInverse"
    /// in it (kept for shader version 1.0 only), which the transform stack
    /// uploads with each model-view matrix. transferStateTo hands both on
    /// with the platform context whose state they describe.
    static constexpr unsigned int UNKNOWN_PROGRAM_OBJECT = 0xFFFFFFFFu;
    unsigned int getCurrentProgramObject() const { return m_currentProgramObject; }
    void setCurrentProgramObject(unsigned int object) { m_currentProgramObject = object; }
    /// Set while a depth-only pass renders; programs read it as the
    /// built-in uniform "ky_DepthRender".
    unsigned char getDepthRender() const { return m_depthRender; }
    void setDepthRender(unsigned char on) { m_depthRender = on; }
    int getModelViewInverseLocation() const { return m_transforms.m_modelViewInverseLocation; }
    void setModelViewInverseLocation(int location) { m_transforms.m_modelViewInverseLocation = location; }

    /// Resolved state attributes (room for 3000, growing by 3000).
    kyDynamicArray<kyStateAttribute>& getStateAttributes() { return m_stateAttributes; }
    kyStateAttribute* getCurrentStateAttribute() const { return m_currentStateAttribute; }
    void setCurrentStateAttribute(kyStateAttribute* attribute) { m_currentStateAttribute = attribute; }
    /// The attribute set last sent to the graphics library (null: unknown).
    /// Recording makes a set current without sending it, so replay compares
    /// with this one.
    kyStateAttribute* getSentStateAttribute() const { return m_sentStateAttribute; }
    void setSentStateAttribute(kyStateAttribute* attribute) { m_sentStateAttribute = attribute; }

    // Indices recorded for deferred drawing; the active ones say what the
    // graphics library holds now (-1: unknown).
    int getStateIndex() const { return m_stateIndex; }
    void setStateIndex(int index) { m_stateIndex = index; }
    int getActiveStateIndex() const { return m_activeStateIndex; }
    void setActiveStateIndex(int index) { m_activeStateIndex = index; }
    int getLightStateIndex() const { return m_lightStateIndex; }
    void setLightStateIndex(int index) { m_lightStateIndex = index; }
    int getActiveLightStateIndex() const { return m_activeLightStateIndex; }
    void setActiveLightStateIndex(int index) { m_activeLightStateIndex = index; }
    int getClipStateIndex() const { return m_clipStateIndex; }
    void setClipStateIndex(int index) { m_clipStateIndex = index; }
    int getActiveClipStateIndex() const { return m_activeClipStateIndex; }
    void setActiveClipStateIndex(int index) { m_activeClipStateIndex = index; }
    int getFogStateIndex() const { return m_fogStateIndex; }
    void setFogStateIndex(int index) { m_fogStateIndex = index; }
    int getActiveFogStateIndex() const { return m_activeFogStateIndex; }
    void setActiveFogStateIndex(int index) { m_activeFogStateIndex = index; }
    int getTransformIndex() const { return m_transformIndex; }
    void setTransformIndex(int index) { m_transformIndex = index; }
    int getActiveTransformIndex() const { return m_activeTransformIndex; }
    void setActiveTransformIndex(int index) { m_activeTransformIndex = index; }
    int getTransformBaseIndex() const { return m_transformBaseIndex; }
    void setTransformBaseIndex(int index) { m_transformBaseIndex = index; }
    int getActiveTransformBaseIndex() const { return m_activeTransformBaseIndex; }
    void setActiveTransformBaseIndex(int index) { m_activeTransformBaseIndex = index; }

    // --- Environment -----------------------------------------------------

    const kyVec4& getGlobalAmbient() const { return m_globalAmbient; }
    void setGlobalAmbient(const kyVec4& colour) { m_globalAmbient = colour; }
    unsigned char getLocalViewer() const { return m_localViewer; }
    void setLocalViewer(unsigned char on) { m_localViewer = on; }
    unsigned char getTwoSidedLighting() const { return m_twoSidedLighting; }
    void setTwoSidedLighting(unsigned char on) { m_twoSidedLighting = on; }
    /// Lights, clip planes and fog: current, saved, recorded and base values
    /// and the enables sent (kyEnvironment, kyLightState and kyClipState keep
    /// them).
    kyContextLights& getLights() { return m_lights; }
    const kyContextLights& getLights() const { return m_lights; }
    kyContextClips& getClips() { return m_clips; }
    const kyContextClips& getClips() const { return m_clips; }
    kyContextFog& getFog() { return m_fog; }
    const kyContextFog& getFog() const { return m_fog; }
    /// Set while the applied state has no material: light-state activations
    /// keep lighting off (state activation keeps it).
    unsigned char getLightingDisabledByState() const { return m_lights.m_disabledByState; }
    void setLightingDisabledByState(unsigned char on) { m_lights.m_disabledByState = on; }

    // --- Transforms and camera -------------------------------------------

    float getCurrentMaxScale() const { return m_currentMaxScale; }
    void setCurrentMaxScale(float scale) { m_currentMaxScale = scale; }
    /// Whether the cached inverse squared maximum scale must be computed again.
    bool isInverseMaxScaleStale() const { return m_inverseMaxScaleStale != 0; }
    void setInverseMaxScaleStale(bool stale) { m_inverseMaxScaleStale = stale ? 1 : 0; }
    /// The transform stack (kyTransform, kyTransformBase and kyOrigin keep it).
    kyContextTransforms& getTransforms() { return m_transforms; }
    const kyContextTransforms& getTransforms() const { return m_transforms; }
    /// The model-view matrix of the current transform position.
    kyMatrix4& getModelView() { return m_transforms.m_modelView; }
    kyMatrix4& getSceneTransform() { return m_sceneTransform; }
    kyMatrix4& getInverseSceneTransform() { return m_inverseSceneTransform; }
    kyMatrix4& getProjection() { return m_projection; }
    kyMatrix4& getInverseProjection() { return m_inverseProjection; }
    kyCamera* getCamera() const { return m_camera; }
    void setCamera(kyCamera* camera) { m_camera = camera; }
    /// Frame-sequence data of the interpolators: frame, fraction, next frame.
    void setFrameData(unsigned int frame, double fraction, unsigned int next);
    unsigned int getFrame() const { return m_frame; }
    double getFrameFraction() const { return m_frameFraction; }
    unsigned int getNextFrame() const { return m_nextFrame; }

    // --- Timing and counting ---------------------------------------------

    double getFrameTime() const { return m_frameTime; }
    /// Replaces the frame time resetFrame took (a forced render time).
    void setFrameTime(double seconds) { m_frameTime = seconds; }
    /// A frame time that resetFrame takes in place of the clock (0: none),
    /// so a renderer's forced render time holds for the whole frame.
    double getForcedFrameTime() const { return m_forcedFrameTime; }
    void setForcedFrameTime(double seconds) { m_forcedFrameTime = seconds; }
    double getFrameStart() const { return m_frameStart; }
    unsigned int getFrameCounter() const { return m_frameCounter; }
    void setFrameCounter(unsigned int counter) { m_frameCounter = counter; }
    unsigned long long getRenderCount() const { return m_renderCount; }
    void setRenderCount(unsigned long long count) { m_renderCount = count; }
    unsigned int getStencilMask() const { return m_stencilMask; }
    void setStencilMask(unsigned int mask) { m_stencilMask = mask; }
    unsigned int getTexturePassUnit() const { return m_texturePassUnit; }
    void setTexturePassUnit(unsigned int unit) { m_texturePassUnit = unit; }
    void setViewport(unsigned int x, unsigned int y, unsigned int width, unsigned int height);
    unsigned int getViewportX() const { return m_viewportX; }
    unsigned int getViewportY() const { return m_viewportY; }
    unsigned int getViewportWidth() const { return m_viewportWidth; }
    unsigned int getViewportHeight() const { return m_viewportHeight; }
    unsigned char getCompiled() const { return m_compiled; }
    void setCompiled(unsigned char on) { m_compiled = on; }
    float getStateTransparency() const { return m_stateTransparency; }
    void setStateTransparency(float value) { m_stateTransparency = value; }
    /// Set while a transparent state is in force: materials then scale the
    /// alpha of their colours by getStateTransparency().
    unsigned char getStateTransparent() const { return m_stateTransparent; }
    void setStateTransparent(unsigned char on) { m_stateTransparent = on; }

    // Timings of the frame, seconds from the frame start, and their running
    // averages.
    double getPreSceneTime() const { return m_preSceneTime; }
    void setPreSceneTime(double seconds) { m_preSceneTime = seconds; }
    double getUpdateTime() const { return m_updateTime; }
    void setUpdateTime(double seconds) { m_updateTime = seconds; }
    double getTraversalTime() const { return m_traversalTime; }
    void setTraversalTime(double seconds) { m_traversalTime = seconds; }
    double getDrawTime() const { return m_drawTime; }
    void setDrawTime(double seconds) { m_drawTime = seconds; }
    double getIdleTime() const { return m_idleTime; }
    double getAverageDrawTime() const { return m_averageDrawTime; }
    double getAverageIdleTime() const { return m_averageIdleTime; }
    double getAverageTraversalTime() const { return m_averageTraversalTime; }
    double getAveragePreSceneTime() const { return m_averagePreSceneTime; }
    double getAverageUpdateTime() const { return m_averageUpdateTime; }

    kyContextStatistics& getStatistics() { return m_statistics; }
    double getTextureUploadTime() const { return m_textureUploadTime; }
    void addTextureUploadTime(double seconds) { m_textureUploadTime += seconds; }
    unsigned int getTextureActivations() const { return m_textureActivations; }
    void setTextureActivations(unsigned int count) { m_textureActivations = count; }
    unsigned long long getTextureBytes() const { return m_textureBytes; }
    void setTextureBytes(unsigned long long bytes) { m_textureBytes = bytes; }
    unsigned int getTextureUploads() const { return m_textureUploads; }
    void setTextureUploads(unsigned int count) { m_textureUploads = count; }
    /// Textures queued for upload ahead of use, a budget of them per frame.
    kyTexturePreCache& getTexturePreCache() { return m_texturePreCache; }
    /// States whose programs are compiled and linked ahead of use, a budget
    /// of them per frame.
    kyGFXProgramPreCache& getGFXProgramPreCache() { return m_gfxProgramPreCache; }

    // Buffer-object and display-list creations allowed per frame and done
    // this frame.
    unsigned int getMaxVBOInits() const { return m_maxVBOInits; }
    void setMaxVBOInits(unsigned int count) { m_maxVBOInits = count; }
    unsigned int getMaxDisplayListInits() const { return m_maxDisplayListInits; }
    void setMaxDisplayListInits(unsigned int count) { m_maxDisplayListInits = count; }
    unsigned int getVBOInits() const { return m_vboInits; }
    void setVBOInits(unsigned int count) { m_vboInits = count; }
    unsigned int getDisplayListInits() const { return m_displayListInits; }
    void setDisplayListInits(unsigned int count) { m_displayListInits = count; }

    // --- Line width and point size --------------------------------------------
    // The values the geometry drawing last sent (0 when the context is made
    // and after cleanContext), so that equal ones are not sent again;
    // transferStateTo hands them on with the platform context they describe.
    float getLineWidth() const { return m_lineWidth; }
    void setLineWidth(float width) { m_lineWidth = width; }
    float getPointSize() const { return m_pointSize; }
    void setPointSize(float size) { m_pointSize = size; }

    // --- Stages and culling ----------------------------------------------

    unsigned char getPassParity() const { return m_passParity; }
    void setPassParity(unsigned char parity) { m_passParity = parity; }
    kyContext* getSecondaryContext() const { return m_secondaryContext.get(); }
    void setSecondaryContext(kyContext* context) { m_secondaryContext = context; }
    int getCurrentRenderStage() const { return m_currentRenderStage; }
    void setCurrentRenderStage(int stage) { m_currentRenderStage = stage; }
    /// The cullers the cameras ask after their own frustum test (the scene
    /// clears the list at the start of every frame).
    kyRefList<kyCuller>& getCullers() { return m_cullers; }
    /// Number of render stages the render action records into.
    static constexpr unsigned int RENDER_STAGES = 22;
    /// The list of render stage stage (0 to 21); its storage is taken for
    /// 3000 items by the first record.
    kyRenderStageList& getRenderStage(unsigned int stage) { return m_renderStages[stage]; }
    /// The pass of stage 13 being drawn (1 to 3), 0 outside it.
    unsigned char getHalfAlphaPass() const { return m_halfAlphaPass; }
    void setHalfAlphaPass(unsigned char pass) { m_halfAlphaPass = pass; }

    // --- Deletion ----------------------------------------------------------

    kyRefIdStorage* getTextureStorage() const { return m_textureStorage.get(); }
    kyRefIdStorage* getDisplayListStorage() const { return m_displayListStorage.get(); }
    kyRefIdStorage* getBufferStorage() const { return m_bufferStorage.get(); }
    kyRefIdStorage* getFrameBufferStorage() const { return m_frameBufferStorage.get(); }
    unsigned int getBoundArrayBuffer() const { return m_boundArrayBuffer; }
    void setBoundArrayBuffer(unsigned int name) { m_boundArrayBuffer = name; }
    unsigned int getBoundElementBuffer() const { return m_boundElementBuffer; }
    void setBoundElementBuffer(unsigned int name) { m_boundElementBuffer = name; }

    // --- Region of interest, output ----------------------------------------

    const kyVec3_<double>& getCameraPosition() const { return m_cameraPosition; }
    void setCameraPosition(const kyVec3_<double>& position) { m_cameraPosition = position; }
    unsigned char getUseRoiPosition() const { return m_useRoiPosition; }
    void setUseRoiPosition(unsigned char on) { m_useRoiPosition = on; }
    float getRoiCullRadiusScale() const { return m_roiCullRadiusScale; }
    void setRoiCullRadiusScale(float scale) { m_roiCullRadiusScale = scale; }
    unsigned char getInfiniteFarPlane() const { return m_infiniteFarPlane; }
    void setInfiniteFarPlane(unsigned char on) { m_infiniteFarPlane = on; }
    /// Colour mask red, green, blue, alpha (index 0 to 3).
    unsigned char getColorMask(unsigned int component) const { return m_colorMask[component & 3]; }
    unsigned char getStereoBuffers() const { return m_stereoBuffers; }
    void setStereoBuffers(unsigned char on) { m_stereoBuffers = on; }

    // --- Seeds, origin, particles ----------------------------------------

    unsigned int getSeedValue() const { return m_seedValue; }
    void setSeedValue(unsigned int seed) { m_seedValue = seed; }
    float getOriginScale() const { return m_originScale; }
    void setOriginScale(float scale) { m_originScale = scale; }
    float getParticleDepthScale() const { return m_particleDepthScale; }
    void setParticleDepthScale(float scale) { m_particleDepthScale = scale; }

    unsigned char getRenderUnderEditLock() const { return m_renderUnderEditLock; }
    void setRenderUnderEditLock(unsigned char flags) { m_renderUnderEditLock = flags; }

    // --- Ray queries -------------------------------------------------------

    /// Queries an intersector ran with this context (kyIntersector counts
    /// them; clearCurrentIntersectorCount sets 0). transferStateTo hands the
    /// count on; cleanContext sets it to 0.
    unsigned int getIntersectCount() const { return m_intersectCount; }
    void setIntersectCount(unsigned int count) { m_intersectCount = count; }
    /// Set while a query runs with this context: a query started meanwhile
    /// by the same intersector (from a node action) takes a fresh context.
    /// cleanContext clears it; transferStateTo leaves the target's.
    unsigned char getIntersectInUse() const { return m_intersectInUse; }
    void setIntersectInUse(unsigned char on) { m_intersectInUse = on; }
    /// The loader flags of a traversal: whether it asks for dynamic data to
    /// be loaded (default 1) and whether it waits for that data (default 0).
    unsigned char getUpdateDynamicLoading() const { return m_roiLoaderFlags[0]; }
    void setUpdateDynamicLoading(unsigned char on) { m_roiLoaderFlags[0] = on; }
    unsigned char getWaitForDynamicData() const { return m_roiLoaderFlags[1]; }
    void setWaitForDynamicData(unsigned char on) { m_roiLoaderFlags[1] = on; }

    // --- Region-of-interest traversal (kyRoi) ------------------------------
    // The nesting depth of region-of-interest nodes on the path: 0 outside
    // every one, so only the outermost runs in camera mode. transferStateTo
    // hands it on (the traversal goes on at the same depth); cleanContext
    // sets it to 0. The other region-of-interest values (camera position, its
    // use flag, cull radius scale, loader flags) are under "Region of
    // interest, output" and "Ray queries".
    unsigned int getRoiDepth() const { return m_roi.m_depth; }
    void setRoiDepth(unsigned int depth) { m_roi.m_depth = depth; }

    // --- Render to texture and image -----------------------------------------

    /// Set by windows that let other threads render with their context
    /// (texture and image renderers then skip their creating-thread check).
    /// transferStateTo hands it on; cleanContext keeps it.
    unsigned char getMultiThreadRender() const { return m_multiThreadRender; }
    void allowMultiThreadRender(bool on) { m_multiThreadRender = on ? 1 : 0; }
    /// Render-buffer names waiting to be deleted (the frame buffers that
    /// held them go to getFrameBufferStorage at the same time).
    kyRefIdStorage* getRenderBufferStorage() const { return m_renderBufferStorage.get(); }
    // --- Level of detail (kyLod, kyLodForceAction) --------------------------
    // The nesting depth of level-of-detail nodes on the path (kyLod::resetIndex
    // sets 0 before every traversal), their last decisions per depth, the
    // squared scaled distance of the current centre with the distances of the
    // enclosing ones, the inverse squared accumulated scale (valid while
    // isInverseMaxScaleStale is false), the inverse squared and inverse LOD
    // factor (1 / x^2 and 1 / x, both 1 at creation), the generic fade
    // distance and the force mask with the masks saved by force actions.
    // transferStateTo hands on both factors and the fade distance;
    // cleanContext frees the results and stacks and sets the depth to 0.
    unsigned int getLodIndex() const { return m_lod.m_index; }
    void setLodIndex(unsigned int index) { m_lod.m_index = index; }
    kyDynamicArray<unsigned char>& getLodResults() { return m_lod.m_results; }
    float getLodDistance() const { return m_lod.m_distance; }
    void setLodDistance(float distance) { m_lod.m_distance = distance; }
    kyQueue<float>& getLodDistanceStack() { return m_lod.m_distanceStack; }
    float getInverseSquaredScale() const { return m_lod.m_inverseSquaredScale; }
    void setInverseSquaredScale(float value) { m_lod.m_inverseSquaredScale = value; }
    float getInverseSquaredLodFactor() const { return m_lod.m_inverseSquaredLodFactor; }
    float getInverseLodFactor() const { return m_lod.m_inverseLodFactor; }
    /// Stores 1 / factor^2 and 1 / factor (kyLod::setLodFactor checks factor > 0).
    void setLodFactorInverses(float inverseSquared, float inverse)
    {
        m_lod.m_inverseSquaredLodFactor = inverseSquared;
        m_lod.m_inverseLodFactor = inverse;
    }
    float getGenericFadeDistance() const { return m_lod.m_genericFadeDistance; }
    void setGenericFadeDistance(float distance) { m_lod.m_genericFadeDistance = distance; }
    unsigned int getForceLodMask() const { return m_lod.m_forceMask; }
    void setForceLodMask(unsigned int mask) { m_lod.m_forceMask = mask; }
    kyQueue<unsigned int>& getForceLodMaskStack() { return m_lod.m_forceMaskStack; }
    /// The squared eye distance of point (object coordinates, through the
    /// model-view matrix, divided by w unless w is 0) times the inverse
    /// squared scale and the inverse squared LOD factor: the distance levels
    /// of detail and impostors compare with their ranges. Refreshes the
    /// inverse squared scale first when the transform stack marked it stale.
    float getLodScaledDistance2(const kyVec3& point);


    // --- Seeds, recursion and portals ------------------------------------------
    // (kySeedControl, kySeedSwitch, kyRecursive, kyRecursiveSwitch,
    // kySeedTransform, kyPortal.) The seed S is getSeedValue above. The seed
    // path value P and the recursion value and step each have a stack of
    // their own; every traversal leaves them as it found them. The recursion
    // records live in the state owner context, so that the passes of one
    // recursion on secondary contexts count in the same records.
    // transferStateTo hands on S, the recursion value and step and the portal
    // level (P starts at 0 in the target); cleanContext empties the stacks
    // and the records and sets the values back to their defaults.
    kyQueue<unsigned int>& getSeedStack() { return m_seeds.m_seedStack; }
    unsigned int getSeedPathValue() const { return m_seedPath; }
    void setSeedPathValue(unsigned int value) { m_seedPath = value; }
    kyQueue<unsigned int>& getSeedPathStack() { return m_seeds.m_pathStack; }
    float getRecursionValue() const { return m_seeds.m_recursionValue; }
    void setRecursionValue(float value) { m_seeds.m_recursionValue = value; }
    kyQueue<float>& getRecursionValueStack() { return m_seeds.m_recursionValueStack; }
    float getRecursionStep() const { return m_seeds.m_recursionStep; }
    void setRecursionStep(float step) { m_seeds.m_recursionStep = step; }
    kyQueue<float>& getRecursionStepStack() { return m_seeds.m_recursionStepStack; }
    /// The record of the recursive group with unique ID id, in the state
    /// owner context, made on first access. The reference holds until the
    /// next call (the array may grow): take it again after a traversal.
    kyRecursiveData& getRecursionRecord(unsigned int id);
    /// The stencil value of the innermost portal window being drawn (0
    /// outside any portal).
    unsigned int getPortalLevel() const { return m_seeds.m_portalLevel; }
    void setPortalLevel(unsigned int level) { m_seeds.m_portalLevel = level; }

    // --- Frame sequences (kyFrame) ---------------------------------------------
    // The frame index, next frame index and fraction (getFrame,
    // getNextFrame, getFrameFraction above, 0 in a new context) each have a
    // save stack: a frame group saves the values it finds before it publishes
    // its own for its subtree and restores them after it, so that outside
    // every frame group they are what the application set. transferStateTo
    // hands on the three values (not the stacks); cleanContext empties the
    // stacks and sets the values to 0.
    /// Saves frame index, next frame index and fraction on their stacks.
    void pushFrameData();
    /// Restores them, in the order frame index, next frame index, fraction.
    /// Popping more than was pushed is the stacks' fatal error.
    void popFrameData();
    /// Number of saved frame values (the nesting depth of frame groups).
    unsigned int getFrameDataDepth() const { return m_frameSaves.m_frameStack.getSize(); }

private:
    kyContext& operator=(const kyContext&) = delete;
    /// Construction steps shared by both constructors.
    void initialise();
    /// Zeroes the frame's counters: statistics, texture uploads and
    /// activations, buffer and display-list set-ups, the statistics word.
    void resetFrameStatistics();

    // identity
    kyDynamicTypeContainer m_userData;
    kyRefPointer<kyReference> m_platformContext;
    kyContext* m_stateOwner;
    // state
    kyState* m_currentState;
    kyRefPointer<kyState> m_defaultState;
    unsigned char m_stateDirty;
    kyDynamicArray<kyState*> m_stateStack;
    kyRefPointer<kyState> m_globalState;
    unsigned char m_lineStippleEnabled;
    unsigned char m_polygonModeTouched;
    unsigned int m_polygonOffsetEnable;
    unsigned int m_frontPolygonModeCache;
    unsigned int m_backPolygonModeCache;
    float m_materialTransparency;
    kyMaterial* m_activeFrontMaterial;
    kyMaterial* m_activeBackMaterial;
    kyContextClientArrays m_clientArrays;
    kyEnum m_depthFunction;
    unsigned char m_depthTestEnabled;
    unsigned char m_depthMaskEnabled;
    unsigned char m_useDepthBuffer;
    kyArray<kyTexture*> m_activeTextures;
    kyArray<kyTexEnv*> m_activeTexEnvs;
    kyArray<kyTexGen*> m_activeTexGens;
    kyArray<kyGFXProgram*> m_activePrograms;
    kyArray<kyGFXProgram*> m_currentPrograms;
    unsigned char m_programsActive;
    unsigned int m_currentProgramObject;
    unsigned char m_depthRender;
    unsigned char m_activeSeparation;
    kyTexture* m_currentStateTexture;
    kyMaterial* m_currentStateMaterial;
    kyDynamicArray<kyStateAttribute> m_stateAttributes;
    kyStateAttribute* m_currentStateAttribute;
    kyStateAttribute* m_sentStateAttribute;
    unsigned char m_blendEnabled;
    unsigned char m_alphaTestEnabled;
    unsigned char m_halfAlphaPass;
    unsigned int m_cullFaceMode;
    // recorded and active indices
    int m_stateIndex;
    int m_activeStateIndex;
    int m_lightStateIndex;
    int m_activeLightStateIndex;
    int m_clipStateIndex;
    int m_activeClipStateIndex;
    int m_fogStateIndex;
    int m_activeFogStateIndex;
    int m_transformIndex;
    int m_activeTransformIndex;
    int m_transformBaseIndex;
    int m_activeTransformBaseIndex;
    // environment
    kyVec4 m_globalAmbient;
    unsigned char m_localViewer;
    unsigned char m_twoSidedLighting;
    kyContextLights m_lights;
    kyContextClips m_clips;
    kyContextFog m_fog;
    // transforms and camera
    kyContextTransforms m_transforms;
    float m_currentMaxScale;
    unsigned char m_inverseMaxScaleStale;
    kyMatrix4 m_sceneTransform;
    kyMatrix4 m_inverseSceneTransform;
    kyMatrix4 m_projection;
    kyMatrix4 m_inverseProjection;
    kyCamera* m_camera;
    unsigned int m_frame;
    double m_frameFraction;
    unsigned int m_nextFrame;
    // timing and counting
    unsigned int m_creatingThread;
    unsigned int m_serialNumber;
    double m_frameTime;
    double m_forcedFrameTime;
    double m_frameStart;
    unsigned int m_frameCounter;
    unsigned char m_updateRenderCount;
    unsigned long long m_renderCount;
    unsigned int m_stencilMask;
    unsigned int m_texturePassUnit;
    unsigned int m_viewportWidth;
    unsigned int m_viewportHeight;
    unsigned int m_viewportX;
    unsigned int m_viewportY;
    unsigned char m_compiled;
    float m_stateTransparency;
    float m_stateColorScale;
    unsigned char m_stateTransparent;
    unsigned int m_contextID;
    double m_preSceneTime;
    double m_updateTime;
    double m_traversalTime;
    double m_drawTime;
    double m_idleTime;
    double m_averageDrawTime;
    double m_averageIdleTime;
    double m_averageTraversalTime;
    double m_averagePreSceneTime;
    double m_averageUpdateTime;
    // stages and culling
    unsigned char m_passParity;
    kyRefPointer<kyContext> m_secondaryContext;
    double m_maxTransparencySortDistance;
    float m_minCullFactorSize;
    int m_currentRenderStage;
    kyRefList<kyCuller> m_cullers;
    kyRenderStageList m_renderStages[RENDER_STAGES];
    // deletion
    kyRefPointer<kyRefIdStorage> m_textureStorage;
    kyRefPointer<kyRefIdStorage> m_displayListStorage;
    kyRefPointer<kyRefIdStorage> m_bufferStorage;
    kyRefPointer<kyRefIdStorage> m_frameBufferStorage;
    unsigned int m_boundArrayBuffer;
    unsigned int m_boundElementBuffer;
    // region of interest and output
    kyVec3_<double> m_cameraPosition;
    unsigned char m_useRoiPosition;
    float m_roiCullRadiusScale;
    unsigned char m_roiLoaderFlags[2];
    unsigned char m_infiniteFarPlane;
    unsigned char m_colorMask[4];
    unsigned char m_stereoBuffers;
    // statistics
    kyContextStatistics m_statistics;
    double m_textureUploadTime;
    unsigned int m_textureActivations;
    unsigned long long m_textureBytes;
    unsigned int m_textureUploads;
    kyTexturePreCache m_texturePreCache;
    kyGFXProgramPreCache m_gfxProgramPreCache;
    unsigned int m_statisticsWord;
    unsigned int m_seedValue;
    unsigned int m_seedPath;
    float m_originScale;
    float m_particleDepthScale;
    unsigned int m_maxVBOInits;
    unsigned int m_maxDisplayListInits;
    unsigned int m_vboInits;
    unsigned int m_displayListInits;
    // line width and point size last sent
    float m_lineWidth;
    float m_pointSize;
    // selection
    unsigned char m_pathTracking;
    double m_selectionPathValue;
    double m_selectionPathStep;
    kyNode* m_selectedNode;
    double m_selectedPath;
    kyCullMaskValue m_cullMask;
    unsigned char m_renderUnderEditLock;
    kyRefPointer<kyLibReference> m_libraryReference;
    // ray queries
    unsigned int m_intersectCount;
    unsigned char m_intersectInUse;
    // render to texture and image
    unsigned char m_multiThreadRender;
    kyRefPointer<kyRefIdStorage> m_renderBufferStorage;
    // level of detail
    struct LodFields
    {
        unsigned int m_index = 0;
        kyDynamicArray<unsigned char> m_results{100};
        float m_distance = 0.0f;
        kyQueue<float> m_distanceStack{KY_QUEUE_STACK, 100};
        float m_inverseSquaredScale = 1.0f;
        float m_inverseSquaredLodFactor = 1.0f;
        float m_inverseLodFactor = 1.0f;
        float m_genericFadeDistance = 0.0f;
        unsigned int m_forceMask = 0;
        kyQueue<unsigned int> m_forceMaskStack{KY_QUEUE_STACK, 100};
    };
    LodFields m_lod;
    // seeds, recursion and portals
    struct SeedFields
    {
        kyQueue<unsigned int> m_seedStack{KY_QUEUE_STACK, 100};
        kyQueue<unsigned int> m_pathStack{KY_QUEUE_STACK, 100};
        float m_recursionValue = 0.0f;
        kyQueue<float> m_recursionValueStack{KY_QUEUE_STACK, 100};
        float m_recursionStep = 1.0f;
        kyQueue<float> m_recursionStepStack{KY_QUEUE_STACK, 100};
        kyDynamicArray<kyRecursiveData> m_records{100};
        unsigned int m_portalLevel = 0;
    };
    SeedFields m_seeds;
    // frame sequences: the save stacks of m_frame, m_nextFrame, m_frameFraction
    struct FrameSaveFields
    {
        kyQueue<unsigned int> m_frameStack{KY_QUEUE_STACK, 100};
        kyQueue<unsigned int> m_nextFrameStack{KY_QUEUE_STACK, 100};
        kyQueue<double> m_fractionStack{KY_QUEUE_STACK, 100};
    };
    FrameSaveFields m_frameSaves;
    // region-of-interest traversal
    struct RoiFields
    {
        unsigned int m_depth = 0;
    };
    RoiFields m_roi;
};

#endif
