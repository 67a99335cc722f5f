/*
 * Checks lights, clip planes and fog against a real OpenGL implementation, by reading back library
 * state and rendered pixels. Most tests build a small graph with a probe leaf, traverse it,
 * activate the indices the probe saw and then draw a quad with the model-view identity. Lit pixels
 * are compared with a separate calculation of the fixed-function lighting equation, whose material
 * and global ambient constants are shared with the drawing code or repeated in the fixture. The
 * last test skips the graph and activates random states directly, comparing the context's own
 * enable flags with the library after each step.
 */
#include "kyClip.h"
#include "kyEnvironment.h"
#include "kyLight.h"

#include "kyContext.h"
#include "kyGroup.h"
#include "kyRefPointer.h"
#include "kyTransform.h"

#include "kyTestSupport.h"

#include "kyLightTestSupport.h"
#include "kyMesaGraphicsEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// The OpenGL values and entry points the tests use themselves.
constexpr unsigned int kMesaGL_LIGHTING = 0x0B50;
// Light n is this value plus n, and clip plane n is likewise the value below plus n; the loops
// further down depend on that.
constexpr unsigned int kMesaGL_LIGHT0 = 0x4000;
constexpr unsigned int kMesaGL_CLIP_PLANE0 = 0x3000;
constexpr unsigned int kMesaGL_FOG = 0x0B60;
constexpr unsigned int kMesaGL_POSITION = 0x1203;
constexpr unsigned int kMesaGL_SPOT_DIRECTION = 0x1204;
constexpr unsigned int kMesaGL_FRONT_AND_BACK = 0x0408;
constexpr unsigned int kMesaGL_AMBIENT = 0x1200;
constexpr unsigned int kMesaGL_DIFFUSE = 0x1201;
constexpr unsigned int kMesaGL_SPECULAR = 0x1202;
constexpr unsigned int kMesaGL_EMISSION = 0x1600;
constexpr unsigned int kMesaGL_SHININESS = 0x1601;
constexpr unsigned int kMesaGL_MODELVIEW = 0x1700;
constexpr unsigned int kMesaGL_PROJECTION = 0x1701;
constexpr unsigned int kMesaGL_QUADS = 0x0007;
constexpr unsigned int kMesaGL_RGBA = 0x1908;
constexpr unsigned int kMesaGL_UNSIGNED_BYTE = 0x1401;
constexpr unsigned int kMesaGL_COLOR_BUFFER_BIT = 0x4000;
constexpr unsigned int kMesaGL_DEPTH_BUFFER_BIT = 0x0100;
constexpr unsigned int kMesaGL_FRAMEBUFFER = 0x8D40;
constexpr unsigned int kMesaGL_PACK_ALIGNMENT = 0x0D05;
constexpr unsigned int kMesaGL_FOG_COORD_SRC = 0x8450;
constexpr unsigned int kMesaGL_FRAGMENT_DEPTH = 0x8452;
// The view is this many pixels on a side and the projection spans the same number of units, so the
// centre of pixel px lies at x = px + 0.5.
constexpr int kMesaSize = 16;

// Signatures for entry points that are looked up by name at run time. The compiler cannot compare
// them with the real functions, so each has to match its OpenGL prototype exactly, return type
// included.
typedef void (*MesaEnable)(unsigned int);
typedef unsigned char (*MesaIsEnabled)(unsigned int);
typedef void (*MesaGetLightfv)(unsigned int, unsigned int, float*);
typedef void (*MesaGetClipPlane)(unsigned int, double*);
typedef void (*MesaMatrixMode)(unsigned int);
typedef void (*MesaLoadIdentity)();
typedef void (*MesaOrtho)(double, double, double, double, double, double);
typedef void (*MesaViewport)(int, int, int, int);
typedef void (*MesaClearColor)(float, float, float, float);
typedef void (*MesaClear)(unsigned int);
typedef void (*MesaBegin)(unsigned int);
typedef void (*MesaEnd)();
typedef void (*MesaVertex3f)(float, float, float);
typedef void (*MesaNormal3f)(float, float, float);
typedef void (*MesaColor4f)(float, float, float, float);
typedef void (*MesaMaterialfv)(unsigned int, unsigned int, const float*);
typedef void (*MesaMaterialf)(unsigned int, unsigned int, float);
typedef void (*MesaReadPixels)(int, int, int, int, unsigned int, unsigned int, void*);
typedef void (*MesaFinish)();
typedef void (*MesaUseProgram)(unsigned int);
typedef void (*MesaBindFramebuffer)(unsigned int, unsigned int);
typedef void (*MesaPixelStorei)(unsigned int, int);
typedef void (*MesaFogi)(unsigned int, int);

/// A small vector of doubles for the test's own lighting arithmetic.
struct MesaVec
{
    double x, y, z;
    MesaVec operator+(const MesaVec& o) const { return {x + o.x, y + o.y, z + o.z}; }
    MesaVec operator-(const MesaVec& o) const { return {x - o.x, y - o.y, z - o.z}; }
    MesaVec operator*(double f) const { return {x * f, y * f, z * f}; }
    double dot(const MesaVec& o) const { return x * o.x + y * o.y + z * o.z; }
    double length() const { return std::sqrt(dot(*this)); }
    // The vector must not be zero: its length would be 0 and the components would come out as NaN.
    MesaVec unit() const { return *this * (1.0 / length()); }
};

/// One light as the test evaluates it, in eye space.
struct MesaLightModel
{
    // Has no default, so a test must fill in all four components. A fourth component of 0 makes
    // the first three a direction towards the light; otherwise they are a point.
    double position[4];
    MesaVec spotDirection{0, 0, -1};
    // 180 stands for a light without a cone, as in OpenGL, and makes mesaLit leave out the spot
    // term.
    double cutoff = 180;
    double exponent = 0;
    double attenuation[3] = {1, 0, 0};
    double ambient[3] = {0.1, 0.1, 0.1};
    // The tests do not set diffuse or specular on their lights, so these two values have to agree
    // with what a new kyLight sends.
    double diffuse[3] = {1, 1, 1};
    double specular[3] = {1, 1, 1};
};

// Used both for drawing the quad and for calculating the expected colour, so a change here keeps
// the two sides in step.
const float kMesaMaterialAmbient[4] = {0.2f, 0.3f, 0.4f, 1.0f};
const float kMesaMaterialDiffuse[4] = {0.8f, 0.6f, 0.4f, 1.0f};
const float kMesaMaterialSpecular[4] = {0.5f, 0.5f, 0.5f, 1.0f};
const float kMesaMaterialShininess = 8.0f;
// Must equal the global ambient colour given to the context in SetUp, where the number is written
// out again.
const double kMesaGlobalAmbient = 0.1;

/// The fixed-function lighting equation at point p with normal (0, 0, 1),
/// without local viewer, for one colour component c.
double mesaLit(const MesaLightModel& light, const MesaVec& p, int c)
{
    const MesaVec n{0, 0, 1};
    MesaVec toLight{light.position[0], light.position[1], light.position[2]};
    double attenuation = 1.0;
    // Only a positional light depends on the point and fades with distance. For a light at (8,8,4)
    // with attenuation 1, 0.05 and 0.01, the point (8.5,8.5,0) is about 4.06 away and the factor
    // is 1 / (1 + 0.203 + 0.165), about 0.73.
    if (light.position[3] != 0.0) {
        toLight = toLight - p;
        const double d = toLight.length();
        attenuation = 1.0 / (light.attenuation[0] + light.attenuation[1] * d + light.attenuation[2] * d * d);
    }
    const MesaVec l = toLight.unit();
    double spot = 1.0;
    if (light.cutoff != 180.0) {
        // The vector towards the light is reversed to run from the light to the point, as the spot
        // direction does. For the same point and a spot straight down, the cosine is 4 / 4.06,
        // about 0.985; with a cutoff of 40 degrees the limit is about 0.766, so the point is lit,
        // and an exponent of 4 gives 0.94.
        const double cosine = (l * -1.0).dot(light.spotDirection.unit());
        spot = cosine < std::cos(light.cutoff * 3.14159265358979 / 180.0) ? 0.0 : std::pow(cosine, light.exponent);
    }
    const double diffuse = std::max(n.dot(l), 0.0);
    double specular = 0.0;
    // A surface facing away from the light gets no highlight. The highlight uses the vector
    // halfway between the light and the fixed view direction (0,0,1), which holds for all points
    // only because the local viewer is off.
    if (diffuse > 0.0)
        specular = std::pow(std::max(n.dot((l + MesaVec{0, 0, 1}).unit()), 0.0), kMesaMaterialShininess);
    // The global ambient part stands outside the attenuation and spot factors, so points beyond
    // the cone keep it: 0.2 * 0.1 = 0.02 in red. The light's own ambient is inside them and
    // vanishes there.
    const double value = kMesaMaterialAmbient[c] * kMesaGlobalAmbient +
                         attenuation * spot *
                             (light.ambient[c] * kMesaMaterialAmbient[c] +
                              diffuse * light.diffuse[c] * kMesaMaterialDiffuse[c] +
                              specular * light.specular[c] * kMesaMaterialSpecular[c]);
    return std::min(std::max(value, 0.0), 1.0);
}

/// Records the light, clip and fog indices in force where it sits.
class MesaIndexProbe : public kyNode
{
public:
    void preTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        m_light = context->getLightStateIndex();
        m_clip = context->getClipStateIndex();
        m_fog = context->getFogStateIndex();
    }
    // The -1 values last until the first visit and each later visit overwrites them, so after a
    // second traversal the probe holds the newer indices.
    int m_light = -1;
    int m_clip = -1;
    int m_fog = -1;
};

class kyLightMesa : public kyTestSupport::MesaEngineTest
{
protected:
    void SetUp() override
    {
        kyTestSupport::MesaEngineTest::SetUp();
        // The base SetUp can skip or fail the test, but that only returns from the base function.
        // Without this check the calls below would run with no library to call.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_ready = true;
        resetLibrary();
        // Created per test, after the library has been reset, so the context's idea of what is
        // switched on starts out in agreement with the library.
        m_context = new kyContext();
        kyTestSupport::useLitGlobalState(m_context.get());
        kyEnvironment::setGlobalAmbientColor(m_context.get(), 0.1f, 0.1f, 0.1f, 1.0f);
        kyEnvironment::setLocalViewer(m_context.get(), 0);
    }
    void TearDown() override
    {
        // Comes before the base's TearDown because the reset still calls the library. It is left
        // out when SetUp stopped early and m_ready was never set.
        if (m_ready)
            resetLibrary();
        kyTestSupport::MesaEngineTest::TearDown();
    }

    /// Everything this suite switches on, off again; a 16 x 16 orthographic
    /// view of the pbuffer with the model-view identity.
    void resetLibrary()
    {
        // Program 0 selects the fixed-function pipeline, which the expected colours are calculated
        // for, and framebuffer 0 is the default one that the pixels are read from.
        gl<MesaUseProgram>("glUseProgram")(0);
        gl<MesaBindFramebuffer>("glBindFramebuffer")(kMesaGL_FRAMEBUFFER, 0);
        const MesaEnable disable = gl<MesaEnable>("glDisable");
        disable(kMesaGL_LIGHTING);
        disable(kMesaGL_FOG);
        for (unsigned int n = 0; n < 8; ++n)
            disable(kMesaGL_LIGHT0 + n);
        for (unsigned int n = 0; n < 6; ++n)
            disable(kMesaGL_CLIP_PLANE0 + n);
        disable(0x0B71); // depth test
        disable(0x0BE2); // blending
        disable(0x0B57); // colour material
        disable(0x0B44); // face culling
        disable(0x0DE1); // 2D textures
        // Makes fog follow the fragment's eye depth instead of a coordinate given per vertex; the
        // fog test relies on this for its factor.
        gl<MesaFogi>("glFogi")(kMesaGL_FOG_COORD_SRC, static_cast<int>(kMesaGL_FRAGMENT_DEPTH));
        gl<MesaViewport>("glViewport")(0, 0, kMesaSize, kMesaSize);
        gl<MesaMatrixMode>("glMatrixMode")(kMesaGL_PROJECTION);
        gl<MesaLoadIdentity>("glLoadIdentity")();
        gl<MesaOrtho>("glOrtho")(0, kMesaSize, 0, kMesaSize, -10, 10);
        // The model-view mode is left selected on purpose, since the later glLoadIdentity calls
        // act on whichever matrix is current.
        gl<MesaMatrixMode>("glMatrixMode")(kMesaGL_MODELVIEW);
        gl<MesaLoadIdentity>("glLoadIdentity")();
    }

    /// One render traversal of root; then the light, clip and fog indices
    /// the probe saw are activated, as a render stage replays them.
    void renderAndActivate(kyNode* root, MesaIndexProbe& probe)
    {
        m_context->resetTraversalIndex(m_action.get());
        m_action->traverse(root, m_context.get());
        // Index 0 is the state from the start of the pass, so a probe below an environment must
        // have seen at least 1. A failure ends this function only; the calling test carries on.
        ASSERT_GE(probe.m_light, 1);
        kyEnvironment::activateLightStateIndex(m_context.get(), static_cast<unsigned int>(probe.m_light));
        kyEnvironment::activateClipStateIndex(m_context.get(), static_cast<unsigned int>(probe.m_clip));
        kyEnvironment::activateFogStateIndex(m_context.get(), static_cast<unsigned int>(probe.m_fog));
    }

    /// A quad over the whole view at height z with a vertex on every pixel
    /// centre, so that each inner pixel shows the colour computed at its
    /// vertex; drawn with the model-view identity.
    void drawLitQuad(float z)
    {
        // Activation may leave a node's matrix loaded. Lights and planes were converted to eye
        // space when they were sent, so replacing the matrix now does not move them, while the
        // quad's coordinates become eye coordinates that mesaLit can use directly.
        loadIdentity();
        const MesaMaterialfv material = gl<MesaMaterialfv>("glMaterialfv");
        const float black[4] = {0, 0, 0, 1};
        material(kMesaGL_FRONT_AND_BACK, kMesaGL_AMBIENT, kMesaMaterialAmbient);
        material(kMesaGL_FRONT_AND_BACK, kMesaGL_DIFFUSE, kMesaMaterialDiffuse);
        material(kMesaGL_FRONT_AND_BACK, kMesaGL_SPECULAR, kMesaMaterialSpecular);
        // Emission is set to black because the calculated colour has no term for it.
        material(kMesaGL_FRONT_AND_BACK, kMesaGL_EMISSION, black);
        gl<MesaMaterialf>("glMaterialf")(kMesaGL_FRONT_AND_BACK, kMesaGL_SHININESS, kMesaMaterialShininess);
        clear();
        const MesaVertex3f vertex = gl<MesaVertex3f>("glVertex3f");
        const MesaNormal3f normal = gl<MesaNormal3f>("glNormal3f");
        gl<MesaBegin>("glBegin")(kMesaGL_QUADS);
        // Makes 15 x 15 small quads whose corners run from 0.5 to 15.5. With a single large quad,
        // lighting would be worked out at its four corners and blended between them, which could
        // not show a cone or a falloff in the middle.
        for (int i = 0; i + 1 < kMesaSize; ++i) {
            for (int j = 0; j + 1 < kMesaSize; ++j) {
                const float x = i + 0.5f;
                const float y = j + 0.5f;
                normal(0, 0, 1);
                vertex(x, y, z);
                vertex(x + 1, y, z);
                vertex(x + 1, y + 1, z);
                vertex(x, y + 1, z);
            }
        }
        gl<MesaEnd>("glEnd")();
    }

    /// A plain quad over the whole view in one colour.
    void drawPlainQuad(float z, float r, float g, float b)
    {
        loadIdentity();
        clear();
        // This colour shows only while lighting is off, so the tests that draw this quad have
        // environments without lights.
        gl<MesaColor4f>("glColor4f")(r, g, b, 1.0f);
        const MesaVertex3f vertex = gl<MesaVertex3f>("glVertex3f");
        gl<MesaBegin>("glBegin")(kMesaGL_QUADS);
        vertex(0, 0, z);
        vertex(kMesaSize, 0, z);
        vertex(kMesaSize, kMesaSize, z);
        vertex(0, kMesaSize, z);
        gl<MesaEnd>("glEnd")();
    }

    /// The model-view identity for drawing; the context learns that the
    /// matrix it loaded last is gone.
    void loadIdentity()
    {
        gl<MesaLoadIdentity>("glLoadIdentity")();
        // If the context still believed its matrix was loaded, a later activation under the same
        // transform index could skip the load and place a light with the identity.
        m_context->setActiveTransformIndex(-1);
    }

    void clear()
    {
        // Clearing to black means that a pixel removed by a clip plane reads back as 0.
        gl<MesaClearColor>("glClearColor")(0, 0, 0, 1);
        gl<MesaClear>("glClear")(kMesaGL_COLOR_BUFFER_BIT | kMesaGL_DEPTH_BUFFER_BIT);
    }

    /// The view's pixels, RGBA bytes, rows from the bottom.
    std::vector<unsigned char> pixels()
    {
        gl<MesaFinish>("glFinish")();
        std::vector<unsigned char> out(kMesaSize * kMesaSize * 4);
        // Rows are packed without padding, which the lookups need: component c of pixel (px, py)
        // is at (py * 16 + px) * 4 + c.
        gl<MesaPixelStorei>("glPixelStorei")(kMesaGL_PACK_ALIGNMENT, 1);
        gl<MesaReadPixels>("glReadPixels")(0, 0, kMesaSize, kMesaSize, kMesaGL_RGBA, kMesaGL_UNSIGNED_BYTE,
                                            out.data());
        return out;
    }

    /// Every inner pixel within 2/255 of the equation for light; returns how
    /// many pixels the light reached (brighter than the ambient part alone).
    int expectLitQuad(const MesaLightModel& light)
    {
        const std::vector<unsigned char> image = pixels();
        int reached = 0;
        // The outermost ring is left out because the quad's edge runs through those pixel centres,
        // where coverage is not certain. That leaves 14 x 14 = 196 pixels, the number the tests
        // expect for a light that reaches everywhere.
        for (int py = 1; py + 1 < kMesaSize; ++py) {
            for (int px = 1; px + 1 < kMesaSize; ++px) {
                // The point is taken at height 0, so the quad must have been drawn with
                // drawLitQuad(0).
                const MesaVec p{px + 0.5, py + 0.5, 0};
                for (int c = 0; c < 3; ++c) {
                    const double expected = mesaLit(light, p, c);
                    const double seen = image[(py * kMesaSize + px) * 4 + c] / 255.0;
                    EXPECT_NEAR(seen, expected, 2.0 / 255.0 + 1e-9) << "pixel " << px << "," << py << " component " << c;
                }
                // Only red is looked at. The global ambient part is 0.02, and 4/255 on top puts
                // the limit near 9.1 of 255, so a pixel counts as reached from the byte value 10.
                const double ambientOnly = kMesaMaterialAmbient[0] * kMesaGlobalAmbient;
                if (image[(py * kMesaSize + px) * 4] / 255.0 > ambientOnly + 4.0 / 255.0)
                    ++reached;
            }
        }
        return reached;
    }

    /// root -> transform (translation) -> environment -> probe.
    kyRefPointer<kyGroup> placedEnvironment(kyEnvironment* environment, float x, float y, float z)
    {
        // The returned pointer is what keeps the graph alive, so the caller has to hold it while
        // rendering. The fixture's one probe becomes the environment's child, ready to be passed
        // to renderAndActivate.
        kyRefPointer<kyGroup> root = new kyGroup();
        kyTransform* place = new kyTransform();
        place->setTranslation(x, y, z);
        root->addNode(place);
        place->addNode(environment);
        environment->addNode(m_probe.get());
        return root;
    }

    bool isEnabled(unsigned int capability) { return gl<MesaIsEnabled>("glIsEnabled")(capability) != 0; }

    bool m_ready = false;
    kyRefPointer<kyContext> m_context;
    kyRefPointer<kyTraverseAction> m_action = new kyTestSupport::LightRenderAction();
    kyRefPointer<MesaIndexProbe> m_probe = new MesaIndexProbe();
};

// The light is given the direction it shines in, while the model wants the direction towards it,
// hence the reversed signs. The translation by (8,8,0) must have no effect, as a direction has no
// place.
TEST_F(kyLightMesa, DirectionalLightLightsTheQuad)
{
    kyRefPointer<kyLight> light = new kyLight();
    light->setDirectionalLight(0.3f, -0.4f, -1.0f);
    light->setAmbientColor(0.1f, 0.1f, 0.1f, 1.0f);
    kyEnvironment* environment = new kyEnvironment();
    environment->addLight(light.get());
    kyRefPointer<kyGroup> root = placedEnvironment(environment, 8, 8, 0);
    renderAndActivate(root.get(), *m_probe);
    drawLitQuad(0);

    MesaLightModel model;
    model.position[0] = -0.3;
    model.position[1] = 0.4;
    model.position[2] = 1.0;
    model.position[3] = 0.0;
    EXPECT_EQ(expectLitQuad(model), 14 * 14);
}

TEST_F(kyLightMesa, PositionalAndSpotLightsFollowTheirTransform)
{
    kyRefPointer<kyLight> light = new kyLight();
    // Local (0,0,4) under the translation (8,8,0) becomes (8,8,4) in eye space, which is both read
    // back from the library and used in the model.
    light->setPosition(0, 0, 4, 1);
    light->setAmbientColor(0.1f, 0.1f, 0.1f, 1.0f);
    light->setAttenuation(1.0f, 0.05f, 0.01f);
    kyEnvironment* environment = new kyEnvironment();
    environment->addLight(light.get());
    kyRefPointer<kyGroup> root = placedEnvironment(environment, 8, 8, 0);
    renderAndActivate(root.get(), *m_probe);
    drawLitQuad(0);

    // The light sits where its transform put it, in eye space.
    float position[4] = {};
    gl<MesaGetLightfv>("glGetLightfv")(kMesaGL_LIGHT0, kMesaGL_POSITION, position);
    EXPECT_FLOAT_EQ(position[0], 8.0f);
    EXPECT_FLOAT_EQ(position[1], 8.0f);
    EXPECT_FLOAT_EQ(position[2], 4.0f);
    EXPECT_FLOAT_EQ(position[3], 1.0f);

    MesaLightModel model;
    model.position[0] = 8;
    model.position[1] = 8;
    model.position[2] = 4;
    model.position[3] = 1;
    model.attenuation[1] = 0.05;
    model.attenuation[2] = 0.01;
    EXPECT_EQ(expectLitQuad(model), 14 * 14);

    // The same light as a spot straight down: pixels inside the cone lit,
    // those outside only by the global ambient.
    light->setSpot(0, 0, -1, 4, 40);
    // The light was changed in place and the new traversal can arrive at the same state index
    // again. Without invalidating, activation would take that index as already sent and the
    // library would keep the light without its cone.
    kyEnvironment::invalidateActiveLightState(m_context.get());
    renderAndActivate(root.get(), *m_probe);
    drawLitQuad(0);
    model.cutoff = 40;
    model.exponent = 4;
    // At a height of 4 a 40 degree cone covers a radius of about 3.36 around (8,8), so some inner
    // pixels are lit and others are not. Each one is still compared with the equation.
    const int inside = expectLitQuad(model);
    EXPECT_GT(inside, 0);
    EXPECT_LT(inside, 14 * 14);
}

TEST_F(kyLightMesa, LibraryHoldsTheEyeSpaceValuesOfEachTransformIndex)
{
    // Light 0 under a translation, light 1 and the plane under the
    // translation and a quarter turn about +Z below it.
    kyRefPointer<kyGroup> root = new kyGroup();
    kyTransform* moved = new kyTransform();
    moved->setTranslation(1, 2, 3);
    kyRefPointer<kyLight> first = new kyLight();
    first->setPosition(1, 0, 0, 1);
    kyEnvironment* outer = new kyEnvironment();
    outer->addLight(first.get());
    kyTransform* turned = new kyTransform();
    // Elements 0 to 3 are the first column, so the x axis turns into +y, and elements 4 and 5 turn
    // the y axis into -x.
    kyMatrix4 quarterTurn;
    quarterTurn.makeIdentity();
    quarterTurn[0] = 0;
    quarterTurn[1] = 1;
    quarterTurn[4] = -1;
    quarterTurn[5] = 0;
    turned->setTransform(quarterTurn);
    kyRefPointer<kyLight> second = new kyLight();
    second->setPosition(1, 0, 0, 1);
    second->setSpot(1, 0, 0, 0, 45);
    kyRefPointer<kyClip> plane = new kyClip();
    plane->setClipPlane(kyVec3_<float>(1, 0, 0), kyVec3_<float>(0, 0, 0));
    kyEnvironment* inner = new kyEnvironment();
    inner->addLight(second.get());
    inner->addClipPlane(plane.get());
    root->addNode(moved);
    moved->addNode(outer);
    outer->addNode(turned);
    turned->addNode(inner);
    inner->addNode(m_probe.get());
    renderAndActivate(root.get(), *m_probe);

    const MesaGetLightfv getLight = gl<MesaGetLightfv>("glGetLightfv");
    float value[4] = {};
    getLight(kMesaGL_LIGHT0, kMesaGL_POSITION, value);
    EXPECT_NEAR(value[0], 2.0f, 1e-5f);
    EXPECT_NEAR(value[1], 2.0f, 1e-5f);
    EXPECT_NEAR(value[2], 3.0f, 1e-5f);
    getLight(kMesaGL_LIGHT0 + 1, kMesaGL_POSITION, value);
    // The turn applies first and the translation second: (1,0,0) becomes (0,1,0) and then (1,3,3).
    // Light 0, under the translation alone, is at (2,2,3). The spot direction below is turned but
    // not moved, giving (0,1,0).
    EXPECT_NEAR(value[0], 1.0f, 1e-5f);
    EXPECT_NEAR(value[1], 3.0f, 1e-5f);
    EXPECT_NEAR(value[2], 3.0f, 1e-5f);
    getLight(kMesaGL_LIGHT0 + 1, kMesaGL_SPOT_DIRECTION, value);
    EXPECT_NEAR(value[0], 0.0f, 1e-5f);
    EXPECT_NEAR(value[1], 1.0f, 1e-5f);
    EXPECT_NEAR(value[2], 0.0f, 1e-5f);
    // x >= 0 below both transforms is y >= 2 in eye space.
    double equation[4] = {};
    gl<MesaGetClipPlane>("glGetClipPlane")(kMesaGL_CLIP_PLANE0, equation);
    EXPECT_NEAR(equation[0], 0.0, 1e-5);
    EXPECT_NEAR(equation[1], 1.0, 1e-5);
    EXPECT_NEAR(equation[2], 0.0, 1e-5);
    // The plane passes through the local origin, which lands on (1,2,3). With the turned normal
    // (0,1,0) the constant must be -2 for that point to satisfy the equation.
    EXPECT_NEAR(equation[3], -2.0, 1e-5);
    EXPECT_TRUE(isEnabled(kMesaGL_CLIP_PLANE0));
    EXPECT_TRUE(isEnabled(kMesaGL_LIGHTING));
}

// The plane keeps x >= 0 below a translation of 8, so columns 0 to 7 stay black and columns 8 to
// 15 are drawn.
TEST_F(kyLightMesa, ClipPlaneCutsTheQuadAtItsColumn)
{
    kyRefPointer<kyClip> plane = new kyClip();
    plane->setClipPlane(kyVec3_<float>(1, 0, 0), kyVec3_<float>(0, 0, 0));
    kyEnvironment* environment = new kyEnvironment();
    environment->addClipPlane(plane.get());
    kyRefPointer<kyGroup> root = placedEnvironment(environment, 8, 0, 0);
    renderAndActivate(root.get(), *m_probe);
    EXPECT_FALSE(isEnabled(kMesaGL_LIGHTING));
    drawPlainQuad(0, 1, 1, 1);
    const std::vector<unsigned char> image = pixels();
    for (int py = 0; py < kMesaSize; ++py)
        for (int px = 0; px < kMesaSize; ++px)
            EXPECT_EQ(image[(py * kMesaSize + px) * 4], px < 8 ? 0 : 255) << px << "," << py;

    // Flipped, the other half stays.
    plane->flipPlane();
    // The recorded state refers to the plane itself, so the flip needs no new traversal. The clip
    // index has not changed, though, and activating it again would send nothing; going through
    // index 0 forces a resend.
    kyEnvironment::activateClipStateIndex(m_context.get(), 0);
    kyEnvironment::activateClipStateIndex(m_context.get(), static_cast<unsigned int>(m_probe->m_clip));
    drawPlainQuad(0, 1, 1, 1);
    const std::vector<unsigned char> flipped = pixels();
    EXPECT_EQ(flipped[(4 * kMesaSize + 3) * 4], 255);
    EXPECT_EQ(flipped[(4 * kMesaSize + 12) * 4], 0);
}

TEST_F(kyLightMesa, LinearFogBlendsTowardsTheFogColour)
{
    kyEnvironment* environment = new kyEnvironment();
    environment->useFog(1);
    environment->setFogMode(KY_FOG_LINEAR);
    environment->setFogStart(0);
    environment->setFogEnd(10);
    environment->setFogColor(kyRGBA(1.0f, 0.0f, 0.0f, 1.0f));
    kyRefPointer<kyGroup> root = placedEnvironment(environment, 0, 0, 0);
    renderAndActivate(root.get(), *m_probe);
    EXPECT_TRUE(isEnabled(kMesaGL_FOG));
    // At eye depth 5 of 0..10 the fog factor is 0.5.
    drawPlainQuad(-5, 0, 0, 1);
    const std::vector<unsigned char> image = pixels();
    const unsigned char* centre = &image[(8 * kMesaSize + 8) * 4];
    EXPECT_NEAR(centre[0], 127.5, 2.0);
    EXPECT_NEAR(centre[1], 0.0, 2.0);
    EXPECT_NEAR(centre[2], 127.5, 2.0);

    // The index recorded after the environment has the default fog: off.
    kyEnvironment::activateFogStateIndex(m_context.get(), static_cast<unsigned int>(m_probe->m_fog) + 1);
    EXPECT_FALSE(isEnabled(kMesaGL_FOG));
}

// Each step activates a random state on top of what the step before left switched on, so slots
// that are no longer used must be turned off as well as new ones turned on. The fixed seed gives
// the same sequence on each run, and the step number in a message is enough to find a failure
// again.
TEST_F(kyLightMesa, EnablesAgreeWithTheLibraryAfterEveryStep)
{
    std::mt19937 random(42);
    std::vector<kyRefPointer<kyLight>> lights;
    std::vector<kyRefPointer<kyClip>> planes;
    lights.reserve(10); // growing would copy, and copies of the pointers clone
    planes.reserve(8);
    for (int i = 0; i < 10; ++i) {
        lights.push_back(new kyLight());
        // Lights 0, 3, 6 and 9 are switched off, so states with a mixture of lit and unlit slots,
        // or with no enabled light at all, can come up.
        lights.back()->enableLight(i % 3 != 0 ? 1 : 0);
    }
    for (int i = 0; i < 8; ++i)
        planes.push_back(new kyClip());
    m_context->resetTraversalIndex(m_action.get());
    // The uniform is process-wide: start it from this context's bytes.
    kyLight::publishEnabledLights(m_context.get());

    for (int step = 0; step < 60; ++step) {
        kyLightState lightState;
        // Draws 0 to 9 lights, which goes past the eight slots, and the same light can be drawn
        // twice.
        const unsigned int lightCount = random() % 10;
        bool anyEnabled = false;
        for (unsigned int i = 0; i < lightCount; ++i) {
            kyLight* light = lights[random() % lights.size()].get();
            lightState.addLight(light);
        }
        // Asks the state and not the draws above, because a light that was drawn need not have
        // kept a slot.
        for (unsigned int i = 0; i < lightState.getNumberOfLights(); ++i)
            anyEnabled = anyEnabled || lightState.getLight(i)->isEnabled();
        const unsigned char disabledByState = random() % 4 == 0 ? 1 : 0;
        m_context->setLightingDisabledByState(disabledByState);
        lightState.activate(m_context.get());

        kyClipState clipState;
        // Draws 0 to 8 planes for six slots, so a full state and the handling of surplus planes
        // are both covered.
        const unsigned int planeCount = random() % 9;
        for (unsigned int i = 0; i < planeCount; ++i)
            clipState.addClipPlane(planes[random() % planes.size()].get());
        clipState.activate(m_context.get());

        // Lighting as a whole is expected on only if the state holds a light, at least one of its
        // lights is enabled and lighting is not disabled by state, which is so in about one step
        // out of four.
        const bool lighting = lightState.getNumberOfLights() > 0 && !disabledByState && anyEnabled;
        EXPECT_EQ(isEnabled(kMesaGL_LIGHTING), lighting) << step;
        EXPECT_EQ(kyTestSupport::publishedLighting(), lighting ? 1 : 0) << step;
        std::vector<int> bytes;
        for (unsigned int n = 0; n < 8; ++n) {
            const unsigned char byte = m_context->getLights().m_enabled[n];
            bytes.push_back(byte);
            // The context's byte is compared with the library here and with the expected value
            // below. Checking both tells a wrong decision apart from a flag that has drifted from
            // what was sent.
            EXPECT_EQ(isEnabled(kMesaGL_LIGHT0 + n), byte != 0) << step << " light " << n;
            const bool sent = n < lightState.getNumberOfLights() && lightState.getLight(n)->isEnabled() &&
                              !disabledByState;
            EXPECT_EQ(byte != 0, sent) << step << " light " << n;
        }
        // The published uniform must carry the same eight bytes, as shaders take the enabled
        // lights from there and not from the library's switches.
        EXPECT_EQ(kyTestSupport::publishedEnabledLights(), bytes) << step;
        for (unsigned int n = 0; n < 6; ++n) {
            const unsigned char byte = m_context->getClips().m_enabled[n];
            EXPECT_EQ(isEnabled(kMesaGL_CLIP_PLANE0 + n), byte != 0) << step << " plane " << n;
            EXPECT_EQ(byte != 0, n < clipState.getNumberOfClipPlanes()) << step << " plane " << n;
        }
    }
    m_context->setLightingDisabledByState(0);
}

} // namespace
