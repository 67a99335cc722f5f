/*
 * Renders a scene from a sample point into a depth image and turns the pixels that hit something
 * into points drawn over the normal view. setNodeTree fills the camera's scene, then setPosition
 * and lookAt move the camera and run updateCoverage, which refills m_points and m_pointMatrix.
 * preTraverseAction only draws what the last successful update left. The points stay in the sample
 * camera's device space, so they are only meaningful together with the matrix of the same render.
 */
#include "kyVisualCovSample.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyImageRender.h"
#include "kyMatrixFunctions.h"
#include "kyMessage.h"
#include "kyPerspCamera.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTraverseAction.h"
#include "kyVertexArrayState.h"

#include <cstring>

KY_DEFINE_TYPE(kyVisualCovSample, kyBaseGeometry);

namespace {

constexpr unsigned int kCoverageSize = 256;
constexpr unsigned int kCoveragePoints = kCoverageSize * kCoverageSize;
constexpr unsigned int kCoverageBlend = 0x0BE2;
constexpr unsigned int kCoverageDepthTest = 0x0B71;
constexpr unsigned int kCoveragePointsMode = 0x0000;
constexpr unsigned int kCoverageFloat = 0x1406;

} // namespace

// The null renderer case must keep working, since the factory registration at the end constructs a
// sample without arguments.
kyVisualCovSample::kyVisualCovSample(kyImageRender* render, kyImage* image, const kyString& name)
    : kyBaseGeometry(name), m_points(100), m_render(render), m_image(image)
{
    setForceRecursiveIncludeBoundary(true);
    if (!render)
        return;
    kyRefPointer<kyPerspCamera> camera = new kyPerspCamera(kyString());
    render->setCamera(kyRefPointer<kyCamera>(camera.get()));
    camera->setHorizontalFOV(45.0f);
    camera->setVerticalFOV(45.0f);
    camera->setHPR(0.0f, 0.0f, 0.0f);
    camera->setNearClipPlane(10.0f);
}

// When the renderer is shared, moving one copy also moves the camera of the other, while each
// keeps its own points until it updates.
kyVisualCovSample::kyVisualCovSample(const kyVisualCovSample& other)
    : kyBaseGeometry(other), m_points(other.m_points), m_image(other.m_image), m_pointMatrix(other.m_pointMatrix)
{
    if (kyImageRender* render = other.m_render.get())
        m_render = render->useDeepCopy() ? static_cast<kyImageRender*>(render->clone()) : render;
}

kyVisualCovSample::~kyVisualCovSample() = default;

kyReference* kyVisualCovSample::clone() const
{
    return new kyVisualCovSample(*this);
}

kyActionStage kyVisualCovSample::useActionStage(kyTraverseAction*, kyContext*)
{
    return 20;
}

// A null node just empties the scene. Points from an earlier tree stay until setPosition or lookAt
// renders again.
void kyVisualCovSample::setNodeTree(kyNode* node)
{
    kyCamera* camera = m_render ? m_render->getCamera() : nullptr;
    if (!camera)
        return;
    kyScene* scene = camera->getScene();
    if (!scene) {
        kyRefPointer<kyScene> made = new kyScene(kyString());
        camera->setScene(made.get());
        scene = camera->getScene();
    }
    scene->removeAllNodes(true);
    if (node)
        scene->addNode(node, -1);
}

// The constructor puts the near plane at 10, so range should be larger than that. Calling this and
// then lookAt renders twice, the first time with the old direction.
void kyVisualCovSample::setPosition(const kyVec3_<double>& position, const float& range)
{
    kyCamera* camera = m_render ? m_render->getCamera() : nullptr;
    if (!camera)
        return;
    camera->setPosition(position);
    camera->setFarClipPlane(range);
    updateCoverage();
}

void kyVisualCovSample::lookAt(const kyVec3_<double>& target)
{
    kyCamera* camera = m_render ? m_render->getCamera() : nullptr;
    if (!camera)
        return;
    camera->lookAt(target, 0.0, kyVec3(0.0f, 1.0f, 0.0f));
    updateCoverage();
}

void kyVisualCovSample::updateCoverage()
{
    kyImage* image = m_image.get();
    // The camera type is checked at each update because the caller holds the renderer too and may
    // have given it another camera.
    if (!m_render || !dynamic_cast<kyPerspCamera*>(m_render->getCamera()) || !image) {
        kyMessage::message(KY_MESSAGE_WARNING, "kyVisualCovSample %s: no renderer with a perspective camera and image",
                           getName());
        return;
    }
    // The size is set before rendering so the picture comes out at the size read below. Nothing
    // here connects the image to the renderer; the caller must have done that. If the check after
    // the render fails, the previous points and matrix stay in use.
    image->setSize(kCoverageSize, kCoverageSize, 1);
    m_render->refreshImage();
    // Only a 256 x 256 image of one float per pixel is read as depths.
    if (image->getWidth() != kCoverageSize || image->getHeight() != kCoverageSize || image->getComponents() != 1 ||
        image->getComponentType() != KY_COMPONENT_TYPE_FLOAT ||
        image->getArray().getSize() < kCoveragePoints * sizeof(float)) {
        kyMessage::message(KY_MESSAGE_WARNING, "kyVisualCovSample %s: the coverage image is not 256 x 256 floats",
                           getName());
        return;
    }
    kyContext* context = m_render->getContext();
    if (context) {
        kyMatrix4 inverse;
        (context->getProjection() * context->getSceneTransform()).inverse(inverse);
        kyMatrix4 bias;
        // The bias maps depth 0..1 to the device range -1..1 (z * 2 - 1, so 0.5 becomes 0) and
        // leaves x and y alone. It is applied before the inverse, which then takes device space
        // back to scene space.
        kyGetBiasMatrix(bias, 1, 0, 1, 0, 2, -1);
        m_pointMatrix = inverse * bias;
    }
    m_points.setSize(0);
    // Room for all 65536 pixels is reserved up front, so the appends below need not grow the
    // storage step by step.
    m_points.setCapacity(kCoveragePoints);
    const auto* bytes = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    for (unsigned int j = 0; j < kCoverageSize; ++j)
        for (unsigned int k = 0; k < kCoverageSize; ++k) {
            float a;
            // The image data is plain bytes, so each float is copied out instead of read through a
            // cast pointer.
            std::memcpy(&a, bytes + (j * kCoverageSize + k) * sizeof(float), sizeof(float));
            // Depth 1 is the far plane, meaning nothing was hit within range. Column 0 maps to x =
            // -1, column 128 to 0 and column 255 to about 0.992; rows map to y the same way.
            if (a < 1.0f)
                m_points[m_points.getSize()] =
                    kyVec3((static_cast<float>(k) - 128.0f) / 128.0f, (static_cast<float>(j) - 128.0f) / 128.0f, a);
        }
    updateID();
}

void kyVisualCovSample::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context || !action->isRenderTraverser() || m_points.getSize() == 0)
        return;
    // Keeps the points of an earlier update out of the renderer's own picture when this node is
    // part of the tree it draws.
    if (m_render && m_render->getContext() == context)
        return;
    using GAL = kyGraphicsAbstractionLayer;
    GAL::imp_kyPushMatrix();
    GAL::imp_kyMultMatrixf(m_pointMatrix.data());
    GAL::imp_kyEnable(kCoverageBlend);
    context->setBlendEnabled(1);
    GAL::imp_kyBlendFunc(0x0302, 0x0303);
    // Depth test and writes are off so that points lying on the surfaces they came from are not
    // hidden by them. These calls bypass the context, whose flags are used below to restore both.
    GAL::imp_kyDisable(kCoverageDepthTest);
    GAL::imp_kyDepthMask(0);
    const unsigned int count = m_points.getSize();
    const kyVec3* points = m_points.getData();
    const auto drawPoints = [&] {
        if (kyGraphicsEngine::s_vertex_array) {
            // Arrays left enabled by an earlier draw would be read for count vertices as well, so
            // they are all switched off before the vertex array is enabled.
            kyVertexArrayState::deactivateAll(context);
            kyVertexArrayState::disableEdgeFlag(context);
            kyVertexArrayState::enableVertex(context);
            GAL::imp_kyVertexPointer(3, kCoverageFloat, 0, points);
            GAL::imp_kyDrawArrays(kCoveragePointsMode, 0, static_cast<int>(count));
        } else {
            GAL::imp_kyBegin(kCoveragePointsMode);
            for (unsigned int i = 0; i < count; ++i)
                GAL::imp_kyVertex3fv(&points[i].x);
            GAL::imp_kyEnd();
        }
    };
    // Wide faint white points go first and small darker ones over them, leaving a light rim that
    // shows on dark and bright surfaces. The reverse order would wash out the centres.
    GAL::imp_kyColor4d(1, 1, 1, 0.3);
    GAL::imp_kyPointSize(3);
    drawPoints();
    GAL::imp_kyColor4d(0, 0, 0, 0.6);
    GAL::imp_kyPointSize(1);
    drawPoints();
    if (context->getDepthMaskEnabled())
        GAL::imp_kyDepthMask(1);
    if (context->getDepthTestEnabled())
        GAL::imp_kyEnable(kCoverageDepthTest);
    // Blending, its function, the colour and the point size are not put back here, so the active
    // state is invalidated instead of being taken as still in force.
    kyState::invalidateActiveState(context);
    GAL::imp_kyPopMatrix();
}

namespace {
const bool s_kyVisualCovSampleFactoryRegistered = (kyObject::registerFactoryObject(new kyVisualCovSample), true);
}
