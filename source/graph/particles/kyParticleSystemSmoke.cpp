/*
 * Simulates smoke particles and draws them as textured squares that face the camera. Each
 * simulation step converts new particles into the frame of the owning space, ages and moves them,
 * drops the spent ones and fits the space's bounding sphere to the rest. Drawing takes one of four
 * routes, from immediate mode through plain vertex arrays to shaders with or without a geometry
 * stage; setupRender settles the shader choice in advance by which programs it creates. Particles
 * not yet converted by a simulation step are skipped when drawing. The vertex arrays are rebuilt
 * in one scratch buffer on each draw.
 */
#include "kyParticleSystemSmoke.h"

#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyParticleSpace.h"
#include "kyRandom.h"
#include "kyTexture.h"
#include "kyTransform.h"
#include "kyVertexArrayState.h"

#include "implementation/kyGraphStream.h"
#include "implementation/kyParticleStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

KY_DEFINE_TYPE(kyParticleSystemSmoke, kyParticleSystem);

namespace {

constexpr unsigned int kSmokeQuads = 0x0007;
constexpr unsigned int kSmokePoints = 0x0000;
constexpr unsigned int kSmokeFloat = 0x1406;
constexpr unsigned int kSmokeArrayBuffer = 0x8892;
constexpr unsigned int kSmokeElementBuffer = 0x8893;
// These two attribute slots are bound to the names "extra" and "color" in setupRender and filled
// by number in renderParticles, so both places must use the same constants.
constexpr unsigned int kSmokeExtra = 3;
constexpr unsigned int kSmokeColor = 4;

// The shader texts. The quad path is written for GLSL 1.20; where geometry
// shaders exist only in the core form (GLSL 1.50) the point path and its
// fragment program use that version's compatibility form.

const char* const kSmokeQuadVertex = "#version 120\n"
                                     "attribute vec3 extra;\n"
                                     "attribute vec3 color;\n"
                                     "uniform vec3 b1;\n"
                                     "uniform vec3 b2;\n"
                                     "uniform vec3 b3;\n"
                                     "uniform vec3 b4;\n"
                                     "varying float dist_z;\n"
                                     "void main()\n"
                                     "{\n"
                                     "    vec3 b = b4;\n"
                                     "    vec2 t = vec2(0.0, 1.0);\n"
                                     "    if (extra.z < 0.5) { b = b1; t = vec2(0.0, 0.0); }\n"
                                     "    else if (extra.z < 1.5) { b = b2; t = vec2(1.0, 0.0); }\n"
                                     "    else if (extra.z < 2.5) { b = b3; t = vec2(1.0, 1.0); }\n"
                                     "    gl_Position = gl_ModelViewProjectionMatrix * vec4(gl_Vertex.xyz + extra.x * b, 1.0);\n"
                                     "    gl_FrontColor = vec4(color, extra.y);\n"
                                     "    gl_TexCoord[0] = vec4(t, 0.0, 1.0);\n"
                                     "    float z = (gl_ModelViewMatrix * gl_Vertex).z;\n"
                                     "    dist_z = z * z;\n"
                                     "}\n";

// Used when geometry shaders exist: one vertex per particle comes in, and the four corners are
// projected here so that the geometry stage only has to pass them on. In extra, x is the scale and
// y the energy, which becomes the alpha.
const char* const kSmokePointVertex =
    "#version 150 compatibility\n"
    "in vec3 extra;\n"
    "in vec3 color;\n"
    "uniform vec3 b1;\n"
    "uniform vec3 b2;\n"
    "uniform vec3 b3;\n"
    "uniform vec3 b4;\n"
    "out vec4 p1;\n"
    "out vec4 p2;\n"
    "out vec4 p3;\n"
    "out vec4 p4;\n"
    "out float dist;\n"
    "out vec4 smokeColor;\n"
    "void main()\n"
    "{\n"
    "    vec3 c = gl_Vertex.xyz;\n"
    "    p1 = gl_ModelViewProjectionMatrix * vec4(c + extra.x * b1, 1.0);\n"
    "    p2 = gl_ModelViewProjectionMatrix * vec4(c + extra.x * b2, 1.0);\n"
    "    p3 = gl_ModelViewProjectionMatrix * vec4(c + extra.x * b3, 1.0);\n"
    "    p4 = gl_ModelViewProjectionMatrix * vec4(c + extra.x * b4, 1.0);\n"
    "    dist = (gl_ModelViewMatrix * gl_Vertex).z;\n"
    "    gl_Position = ftransform();\n"
    "    smokeColor = vec4(color, extra.y);\n"
    "}\n";

// The corners go out as 1, 2, 4, 3 because a strip shares its middle edge: the triangles are 1-2-4
// and 2-4-3. In the order 1, 2, 3, 4, which suits quads, the strip would not cover the square.
const char* const kSmokeGeometry = "#version 150 compatibility\n"
                                   "in vec4 p1[];\n"
                                   "in vec4 p2[];\n"
                                   "in vec4 p3[];\n"
                                   "in vec4 p4[];\n"
                                   "in float dist[];\n"
                                   "in vec4 smokeColor[];\n"
                                   "out float dist_z;\n"
                                   "void corner(vec4 p, vec2 t)\n"
                                   "{\n"
                                   "    gl_Position = p;\n"
                                   "    gl_FrontColor = smokeColor[0];\n"
                                   "    gl_TexCoord[0] = vec4(t, 0.0, 1.0);\n"
                                   "    dist_z = dist[0] * dist[0];\n"
                                   "    EmitVertex();\n"
                                   "}\n"
                                   "void main()\n"
                                   "{\n"
                                   "    corner(p1[0], vec2(0.0, 0.0));\n"
                                   "    corner(p2[0], vec2(1.0, 0.0));\n"
                                   "    corner(p4[0], vec2(0.0, 1.0));\n"
                                   "    corner(p3[0], vec2(1.0, 1.0));\n"
                                   "    EndPrimitive();\n"
                                   "}\n";

// Two-dimensional simplex noise: skewed grid, permutation polynomial mod
// 289, gradients from 41 points on a line, (0.5 - d^2)^4 falloff.
const char* const kSmokeFragmentBody =
    "uniform sampler2D baseMap;\n"
    "uniform float fuzzyDepth;\n"
    "uniform float ky_RenderTime;\n"
    "vec3 smokePermute(vec3 x) { return mod(((x * 34.0) + 1.0) * x, 289.0); }\n"
    "float smokeNoise(vec2 v)\n"
    "{\n"
    "    const vec4 C = vec4(0.211324865405187, 0.366025403784439, -0.577350269189626, 0.024390243902439);\n"
    "    vec2 i = floor(v + dot(v, C.yy));\n"
    "    vec2 x0 = v - i + dot(i, C.xx);\n"
    "    vec2 i1 = (x0.x > x0.y) ? vec2(1.0, 0.0) : vec2(0.0, 1.0);\n"
    "    vec4 x12 = x0.xyxy + C.xxzz;\n"
    "    x12.xy -= i1;\n"
    "    i = mod(i, 289.0);\n"
    "    vec3 p = smokePermute(smokePermute(i.y + vec3(0.0, i1.y, 1.0)) + i.x + vec3(0.0, i1.x, 1.0));\n"
    "    vec3 m = max(0.5 - vec3(dot(x0, x0), dot(x12.xy, x12.xy), dot(x12.zw, x12.zw)), 0.0);\n"
    "    m = m * m;\n"
    "    m = m * m;\n"
    "    vec3 x = 2.0 * fract(p * C.www) - 1.0;\n"
    "    vec3 h = abs(x) - 0.5;\n"
    "    vec3 a0 = x - floor(x + 0.5);\n"
    "    m *= 1.79284291400159 - 0.85373472095314 * (a0 * a0 + h * h);\n"
    "    vec3 g;\n"
    "    g.x = a0.x * x0.x + h.x * x0.y;\n"
    "    g.yz = a0.yz * x12.xz + h.yz * x12.yw;\n"
    "    return 130.0 * dot(m, g);\n"
    "}\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = gl_Color * texture2D(baseMap, gl_TexCoord[0].xy);\n"
    "    float n = smokeNoise(gl_FragCoord.xy / 3.0 - 30.0 * vec2(0.0, ky_RenderTime));\n"
    "    gl_FragDepth = gl_FragCoord.z - fuzzyDepth * n / dist_z;\n"
    "}\n";

kyGFXProgram* smokeProgram(const kyString& script)
{
    kyGFXProgram* program = new kyGFXProgram(kyString());
    program->setProgramScript(script);
    return program;
}

/// Bytes of per-particle data for count particles, grown to at least size.
unsigned char* smokeScratch(kyDynamicArray<unsigned char>& data, unsigned int size)
{
    // The buffer grows but does not shrink here, so a frame with fewer particles reuses the
    // memory. The old contents need not survive, as each draw writes its arrays anew.
    if (data.getSize() < size)
        data.setSizeUninitialised(size);
    return data.getData();
}

} // namespace

// The default gravity points up, which makes the smoke rise. updateSimulation adds it to the
// position as a speed, not as an acceleration: 2 units per second.
kyParticleSystemSmoke::kyParticleSystemSmoke()
    : m_localGravity(0.0f, 2.0f, 0.0f), m_localWindSpeed(0.0f, 0.0f, 0.0f), m_fuzzyDepth(0.5f), m_vertexData(100)
{
    setupRender();
}

// Copies the tuning values but builds its own state, texture and programs, so a clone shares no
// render objects with its source.
kyParticleSystemSmoke::kyParticleSystemSmoke(const kyParticleSystemSmoke& other)
    : kyParticleSystem(other), m_localGravity(other.m_localGravity), m_localWindSpeed(other.m_localWindSpeed),
      m_fuzzyDepth(other.m_fuzzyDepth), m_vertexData(100)
{
    setupRender();
}

kyParticleSystemSmoke::~kyParticleSystemSmoke()
{
    m_vertexData.setSize(0);
    m_vertexProgram = nullptr;
    m_geometryProgram = nullptr;
    m_fragmentProgram = nullptr;
    m_state = nullptr;
}

kyReference* kyParticleSystemSmoke::clone() const
{
    return new kyParticleSystemSmoke(*this);
}

// The scale lives in the context, so it affects every smoke system drawn with it. renderParticles
// multiplies it by the system's own m_fuzzyDepth, and only on the shader routes.
void kyParticleSystemSmoke::setGlobalFuzzyDepthScale(kyContext* context, float scale)
{
    if (context)
        context->setParticleDepthScale(scale);
}

// Computes a white puff whose shape is entirely in the alpha channel, so the particle colour tints
// it freely. Alpha falls from the middle to a slightly wavy rim. At pixel (128, 128) x, y and r
// are 0 and rho is 0.98, so v is 1 and alpha is 0.5 * 1 * 0.5 = 0.25.
kyImage* kyParticleSystemSmoke::createSmokeImage()
{
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString());
    image->setSize(256, 256, 1);
    image->createArray(true);
    const double twoPi = 2.0 * M_PI;
    for (unsigned int i = 0; i < 256; ++i) {
        for (unsigned int j = 0; j < 256; ++j) {
            const double x = (static_cast<double>(j) - 128.0) / 128.0;
            const double y = (static_cast<double>(i) - 128.0) / 128.0;
            double theta = std::atan2(y, x);
            if (theta < 0.0)
                theta += twoPi;
            // The rim radius stays between 0.96 and 1.0. The factors 10 and 3 are whole numbers,
            // so the outline closes without a seam where the angle wraps from two pi to 0.
            const double rho = 0.98 + 0.02 * std::cos(10.0 * theta) * std::sin(3.0 * theta);
            const double r = std::sqrt(x * x + y * y);
            double v = (rho - r) / rho;
            // Outside the rim v is negative: at pixel (0, 0) r is about 1.41, well beyond rho.
            // Such pixels become fully transparent.
            if (!(v > 0.0))
                v = 0.0;
            // The sine term lies between 0 and 1 and makes one diagonal half denser than the
            // other; the last factor keeps alpha at or below 0.5, so single puffs stay translucent
            // and density comes from overlap.
            const double alpha = (0.5 * std::sin(x + y) + 0.5) * v * 0.5;
            image->setPixel(j, i, kyRGBA(1.0f, 1.0f, 1.0f, static_cast<float>(alpha)));
        }
    }
    return image;
}

// Runs from both constructors and again from read, replacing the state and programs each time. The
// choice follows what the engine reports at the moment of the call. The program members record the
// result: no vertex program means fixed-function drawing, and a geometry program means one point
// per particle.
void kyParticleSystemSmoke::setupRender()
{
    kyTexture* texture = new kyTexture();
    texture->setImage(createSmokeImage());
    texture->useMipMaps(true);
    texture->setMagFilter(0x2601);
    texture->setMinFilter(0x2703);
    m_state = new kyState();
    m_state->setTexture(texture, 0);
    m_state->setMode(KY_STATE_TEXTURE | KY_STATE_BLENDING | KY_STATE_ALPHA_FUNC, KY_STATE_ON);
    m_state->setBlendFunction(0x302, 0x303);
    m_state->setAlphaFunc(0x204, 0.0f);
    m_vertexProgram = nullptr;
    m_geometryProgram = nullptr;
    m_fragmentProgram = nullptr;
    // Without shaders the textured, blended state is already complete, and the null programs send
    // renderParticles to its fixed-function arrays.
    if (kyGraphicsEngine::getShaderVersion() == 0.0f)
        return;
    const bool points = kyGraphicsEngine::s_geometry_shader != 0;
    m_vertexProgram = smokeProgram(points ? kSmokePointVertex : kSmokeQuadVertex);
    // Must match the slots that renderParticles fills. The vertex texts read scale, energy and,
    // for quads, the corner number from "extra".
    m_vertexProgram->bindVertexAttribute("extra", kSmokeExtra);
    m_vertexProgram->bindVertexAttribute("color", kSmokeColor);
    m_state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, m_vertexProgram.get());
    m_state->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
    if (points) {
        m_geometryProgram = smokeProgram(kSmokeGeometry);
        // The settings must fit the geometry text and the draw call: the input type 0 equals
        // kSmokePoints, which renderParticles draws with, and the text emits exactly four vertices
        // for each point.
        m_geometryProgram->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_INPUT_TYPE",
                                        kyDynamicType(0.0));
        m_geometryProgram->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE",
                                        kyDynamicType(5.0));
        m_geometryProgram->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT",
                                        kyDynamicType(4.0));
        m_state->setGFXProgram(KY_GFX_GEOMETRY_PROGRAM, m_geometryProgram.get());
    }
    // The version line has to come first in a shader, and dist_z is declared differently in the
    // two versions, so both go in front of the shared body. dist_z must have the same name in the
    // stage before.
    const kyString fragment = kyString(points ? "#version 150 compatibility\nin float dist_z;\n"
                                              : "#version 120\nvarying float dist_z;\n") +
                              kyString(kSmokeFragmentBody);
    m_fragmentProgram = smokeProgram(fragment);
    // The sampler value 0 is the texture unit on which the state holds the smoke image.
    m_fragmentProgram->setLocalParameter("baseMap", 0.0f, true);
    m_state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, m_fragmentProgram.get());
}

// Works in two passes over the particles: the first converts, ages and removes, the second moves
// the survivors. Both compute dt from the same time stamp, so the stamp may change only at the end
// of the second pass. An empty list returns before the sphere is touched; it was already reset in
// the step that removed the last particle.
void kyParticleSystemSmoke::updateSimulation(double& time)
{
    if (m_particles.isEmpty() || !m_space)
        return;
    // First the frames and the energy: particles whose energy runs out leave
    // the list and draw no random numbers, so the survivors' draws can be
    // taken at once, in list order, as one draw after another would.
    bool haveInverse = false;
    // The inverse is computed at most once per step, and only when a new particle needs it. The
    // flag keeps a failed inversion from being tried again for each particle.
    bool invertible = false;
    kyMatrix4 inverse;
    m_live.clear();
    // Trails one survivor behind node, since a singly linked removal needs the node before. It
    // stays null while no particle has survived, which is how the head is removed.
    typename kyRefList<kyParticleData>::Node* previous = nullptr;
    typename kyRefList<kyParticleData>::Node* node = m_particles.getFirstNode();
    while (node) {
        // Only a hint to the processor: the particles lie scattered in memory, and the next one is
        // fetched while this one is worked on.
        if (node->m_next)
            __builtin_prefetch(node->m_next->m_item);
        kyParticleData* p = node->m_item;
        if (!p->getInitialised()) {
            if (!haveInverse) {
                invertible = m_space->getCurrentTransform().inverse(inverse);
                haveInverse = true;
            }
            if (invertible) {
                // Leads from the particle's own frame to the world and from there into the space's
                // frame, in which all later steps and the drawing work.
                const kyMatrix4 t = inverse * p->getWorldTransform();
                const kyVec3 position = t * p->getPosition();
                // Velocity and acceleration are directions, so they are converted as the
                // difference of two points and any translation cancels out. If t shifts by (5, 0,
                // 0), position (1, 0, 0) and velocity (0, 1, 0) give (6, 1, 0) - (6, 0, 0) = (0,
                // 1, 0). The position must be stored last, because both lines still read the old
                // one.
                p->setVelocity(t * (p->getPosition() + p->getVelocity()) - position);
                p->setAcceleration(t * (p->getPosition() + p->getAcceleration()) - position);
                p->setPosition(position);
            }
            // Set even when the space's transform has no inverse; the particle then keeps its
            // values as they are. From here on the draw loops include it.
            p->setInitialised(1);
        }
        // The subtraction is done in double and only the small difference is narrowed, so large
        // render times do not cost precision.
        const float dt = static_cast<float>(time - p->getTimeStamp());
        // Energy is the remaining life in seconds. The clamp makes the exact comparison with 0
        // below reliable: energy 0.3 with dt 0.5 gives 0, not -0.2, and the particle is removed.
        const float energy = std::max(p->getEnergy() - dt, 0.0f);
        p->setEnergy(energy);
        if (energy == 0.0f) {
            // Step on before removing: the node goes back to the list, which recycles nodes, and
            // its link must not be read afterwards. previous stays where it is.
            node = node->m_next;
            m_particles.removeAfter(previous);
            continue;
        }
        m_live.push_back(p);
        previous = node;
        node = node->m_next;
    }

    const std::size_t count = m_live.size();
    // Two draws per survivor: particle i uses entries 2i and 2i + 1, the first for shrinking and
    // the second for movement. Changing this layout changes which particle gets which number.
    m_draws.resize(2 * count);
    if (count)
        kyRandomFill(m_draws.data(), static_cast<unsigned int>(2 * count));
    kyVec3 sum(0.0f, 0.0f, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        kyParticleData* p = m_live[i];
        const float dt = static_cast<float>(time - p->getTimeStamp());
        const float energy = p->getEnergy();
        const float r1 = static_cast<float>(m_draws[2 * i]);
        // Shrinks at a random rate and stops at 0, so a square cannot turn inside out. Scale 1
        // with draw 0.5 and dt 0.1 becomes 1 - 0.01 = 0.99.
        p->setScale(std::max(p->getScale() - r1 * dt / 5.0f, 0.0f));
        // Updated before the position, so the step below already moves with the new velocity.
        p->setVelocity(p->getVelocity() + p->getAcceleration() * dt);
        const float r2 = static_cast<float>(m_draws[2 * i + 1]);
        const float k = r2 * 0.1f * dt;
        // The particle's own motion is weighted by its energy and so dies down as it fades, while
        // gravity and wind push at full speed to the end. With energy 2, draw 0.5 and dt 0.1 the
        // weight is 0.01: velocity (0, 10, 0) moves it up by 0.1, and the default gravity adds
        // 0.2.
        p->setPosition(p->getPosition() + p->getVelocity() * (energy * k) + m_localGravity * dt +
                       m_localWindSpeed * dt);
        p->setTimeStamp(time);
        sum += p->getPosition();
    }
    // Nothing survived, so there is no average to divide out; the sphere returns to the unit
    // sphere at the origin that a copied space also starts with.
    if (count == 0) {
        m_space->setBoundaryCenter(kyVec3(0.0f, 0.0f, 0.0f));
        m_space->setBoundaryRadius(1.0f);
    } else {
        // The centre is the mean position, not the middle of the extent, and the radius reaches to
        // the farthest particle. Positions 0, 0 and 6 on one axis give centre 2 and radius 4.
        // Squared distances are compared, so one square root is enough.
        const kyVec3 centre = sum * (1.0f / static_cast<float>(count));
        float largest = 0.0f;
        for (const kyParticleData* p : m_live) {
            const kyVec3 d = p->getPosition() - centre;
            largest = std::max(largest, d.dot(d));
        }
        m_space->setBoundaryCenter(centre);
        m_space->setBoundaryRadius(std::sqrt(largest));
    }
    // These are plain pointers beside the list that owns the particles, so they must not outlive
    // the step.
    m_live.clear();
    m_space->unResetBoundary();
    m_space->setDirtyNodeData(true);
}

// The route without vertex arrays. The entries of kTex pair with those of corners by index, so
// both must keep the same order around the square.
void kyParticleSystemSmoke::drawImmediate(kyContext* context, const kyVec3 corners[4])
{
    m_state->activate(context);
    static const float kTex[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    kyGraphicsAbstractionLayer::imp_kyBegin(kSmokeQuads);
    for (auto* node = m_particles.getFirstNode(); node; node = node->m_next) {
        const kyParticleData* p = node->m_item;
        // Its position has not been converted into the space's frame yet, so it would appear in
        // the wrong place.
        if (!p->getInitialised())
            continue;
        const kyVec3& c = p->getParticleColor();
        // Alpha is opaque until the last second of life and then fades with the energy: 3 gives 1,
        // and 0.4 gives 0.4.
        kyGraphicsAbstractionLayer::imp_kyColor4f(c.x, c.y, c.z, std::min(p->getEnergy(), 1.0f));
        for (unsigned int k = 0; k < 4; ++k) {
            const kyVec3 v = p->getPosition() + corners[k] * p->getScale();
            kyGraphicsAbstractionLayer::imp_kyTexCoord2f(kTex[k][0], kTex[k][1]);
            kyGraphicsAbstractionLayer::imp_kyVertex3f(v.x, v.y, v.z);
        }
    }
    kyGraphicsAbstractionLayer::imp_kyEnd();
}

// Writes three blocks one after another: centres, extras and colours, three floats per vertex
// each. That is 36 bytes for a point and 144 for four corners. The blocks are sized by the full
// particle count, not by the number drawn, and renderParticles repeats the same arithmetic to find
// them. With 10 points the extras start at float 30 and the colours at float 60. Returns the
// number of particles written.
unsigned int kyParticleSystemSmoke::fillShaderArrays(bool points)
{
    const unsigned int total = m_particles.getSize();
    const unsigned int perParticle = points ? 1u : 4u;
    float* data = reinterpret_cast<float*>(smokeScratch(m_vertexData, (points ? 36u : 144u) * total));
    float* centres = data;
    float* extras = data + 3u * perParticle * total;
    float* colours = extras + 3u * perParticle * total;
    unsigned int drawn = 0;
    for (auto* node = m_particles.getFirstNode(); node; node = node->m_next) {
        const kyParticleData* p = node->m_item;
        if (!p->getInitialised())
            continue;
        for (unsigned int k = 0; k < perParticle; ++k) {
            // Index of the vertex's first float in each block: for quads, corner 1 of particle 2
            // lies at 3 * (2 * 4 + 1) = 27.
            const unsigned int at = 3u * (drawn * perParticle + k);
            std::memcpy(centres + at, &p->getPosition().x, 3 * sizeof(float));
            extras[at] = p->getScale();
            extras[at + 1] = p->getEnergy();
            // The corner number tells the quad vertex shader which of b1 to b4 to add; the four
            // vertices are otherwise identical. For points it is 0 and not read.
            extras[at + 2] = static_cast<float>(k);
            std::memcpy(colours + at, &p->getParticleColor().x, 3 * sizeof(float));
        }
        // Advances only for written particles, so the drawn ones lie without gaps at the front of
        // each block.
        ++drawn;
    }
    return drawn;
}

// Builds one set of corner offsets for the whole system from the view direction, then draws by the
// best route available. The offsets are unit sized and each particle multiplies them by its scale,
// so a square is twice its scale wide.
void kyParticleSystemSmoke::renderParticles(kyContext* context)
{
    if (!context)
        return;
    // The view line and the camera-facing axes in the space's frame.
    const kyMatrix4& C = kyTransform::getCurrentInvertedTransform(context);
    // The inverted transform takes camera coordinates into the space's frame, where the particle
    // positions are. The camera sits at the origin and looks along negative z.
    const kyVec3 eye = C * kyVec3(0.0f, 0.0f, 0.0f);
    const kyVec3 far = C * kyVec3(0.0f, 0.0f, -10000.0f);
    kyVec3 d = eye - far;
    if (d.length() != 0.0f)
        d.normalize();
    const kyVec3 up(0.0f, 1.0f, 0.0f);
    // Removes from up its part along the view line, leaving an axis at right angles to it. When
    // the view line runs along up nothing remains, and the length test avoids dividing by zero.
    kyVec3 u = up - d * d.dot(up);
    if (u.length() != 0.0f)
        u.normalize();
    const kyVec3 r = u.cross(d);
    // Runs around the square in the order of the texture corners. With an identity transform d is
    // (0, 0, 1), u is (0, 1, 0) and r is (1, 0, 0), so the corners are (-1, -1), (1, -1), (1, 1)
    // and (-1, 1) in x and y.
    const kyVec3 corners[4] = {-r - u, r - u, r + u, u - r};

    // Translucent squares must not write depth, or a near one drawn first would hide those behind
    // it. The context's own setting is put back at the end.
    kyGraphicsAbstractionLayer::imp_kyDepthMask(0);
    if (!kyGraphicsEngine::s_vertex_array) {
        drawImmediate(context, corners);
    } else {
        // The arrays below are in client memory. With a buffer still bound, OpenGL would take
        // their addresses as offsets into it. The context's record is updated together with the
        // binding so the two stay in step.
        if (context->getBoundArrayBuffer() != 0) {
            kyGraphicsAbstractionLayer::imp_kyBindBuffer(kSmokeArrayBuffer, 0);
            context->setBoundArrayBuffer(0);
        }
        if (context->getBoundElementBuffer() != 0) {
            kyGraphicsAbstractionLayer::imp_kyBindBuffer(kSmokeElementBuffer, 0);
            context->setBoundElementBuffer(0);
        }
        if (!m_vertexProgram.valid()) {
            m_state->activate(context);
            const unsigned int total = m_particles.getSize();
            // Each particle needs 12 position, 16 colour and 8 texture floats, 36 in all or 144
            // bytes. With 10 particles the colours start at float 120 and the texture coordinates
            // at 280.
            float* data = reinterpret_cast<float*>(smokeScratch(m_vertexData, 144u * total));
            float* positions = data;
            float* colours = data + 12u * total;
            float* texcoords = colours + 16u * total;
            static const float kTex[8] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
            unsigned int drawn = 0;
            for (auto* node = m_particles.getFirstNode(); node; node = node->m_next) {
                const kyParticleData* p = node->m_item;
                if (!p->getInitialised())
                    continue;
                const kyVec3& c = p->getParticleColor();
                const float alpha = p->getEnergy() <= 1.0f ? p->getEnergy() : 1.0f;
                for (unsigned int k = 0; k < 4; ++k) {
                    const kyVec3 v = p->getPosition() + corners[k] * p->getScale();
                    float* pos = positions + 12u * drawn + 3u * k;
                    pos[0] = v.x;
                    pos[1] = v.y;
                    pos[2] = v.z;
                    float* col = colours + 16u * drawn + 4u * k;
                    col[0] = c.x;
                    col[1] = c.y;
                    col[2] = c.z;
                    col[3] = alpha;
                }
                std::memcpy(texcoords + 8u * drawn, kTex, sizeof(kTex));
                ++drawn;
            }
            // Arrays left enabled by earlier drawing would be read too, through pointers that do
            // not belong to this draw, so the unused ones are switched off.
            kyVertexArrayState::disableEdgeFlag(context);
            kyVertexArrayState::enableTexCoord(context, 0);
            kyGraphicsAbstractionLayer::imp_kyTexCoordPointer(2, kSmokeFloat, 0, texcoords);
            kyVertexArrayState::enableColor(context);
            kyGraphicsAbstractionLayer::imp_kyColorPointer(4, kSmokeFloat, 0, colours);
            kyVertexArrayState::disableNormal(context);
            kyVertexArrayState::disableIndex(context);
            kyVertexArrayState::enableVertex(context);
            kyGraphicsAbstractionLayer::imp_kyVertexPointer(3, kSmokeFloat, 0, positions);
            if (drawn)
                kyGraphicsAbstractionLayer::imp_kyDrawArrays(kSmokeQuads, 0, static_cast<int>(4 * drawn));
        } else {
            const bool points = m_geometryProgram.valid();
            // The fragment shader shifts depth by this value times noise, divided by the squared
            // view depth, which roughens the line where smoke meets solid geometry. With 0.5 at
            // depth 10 the factor is 0.5 / 100 = 0.005.
            const float fuzzy = context->getParticleDepthScale() * m_fuzzyDepth;
            // Both programs get the same set, although the corners are read in the vertex text and
            // fuzzyDepth in the fragment text. They are set before the state is activated, so the
            // draw uses this frame's view.
            for (kyGFXProgram* program : {m_vertexProgram.get(), m_fragmentProgram.get()}) {
                program->setLocalParameter("b1", corners[0]);
                program->setLocalParameter("b2", corners[1]);
                program->setLocalParameter("b3", corners[2]);
                program->setLocalParameter("b4", corners[3]);
                program->setLocalParameter("fuzzyDepth", fuzzy);
            }
            m_state->activate(context);
            kyState::refreshActiveGFXProgram(context);
            const unsigned int drawn = fillShaderArrays(points);
            const unsigned int perParticle = points ? 1u : 4u;
            const unsigned int total = m_particles.getSize();
            // Fetched only after fillShaderArrays, which may have moved the buffer while growing
            // it. The offsets must follow the layout used there.
            float* data = reinterpret_cast<float*>(m_vertexData.getData());
            float* extras = data + 3u * perParticle * total;
            float* colours = extras + 3u * perParticle * total;
            kyVertexArrayState::disableEdgeFlag(context);
            kyVertexArrayState::disableTexCoord(context, 0);
            kyVertexArrayState::disableColor(context);
            kyVertexArrayState::disableNormal(context);
            kyVertexArrayState::disableIndex(context);
            kyVertexArrayState::enableVertex(context);
            kyGraphicsAbstractionLayer::imp_kyVertexPointer(3, kSmokeFloat, 0, data);
            kyGraphicsAbstractionLayer::imp_kyEnableVertexAttribArray(kSmokeExtra);
            kyGraphicsAbstractionLayer::imp_kyVertexAttribPointer(kSmokeExtra, 3, kSmokeFloat, 0, 0, extras);
            kyGraphicsAbstractionLayer::imp_kyEnableVertexAttribArray(kSmokeColor);
            kyGraphicsAbstractionLayer::imp_kyVertexAttribPointer(kSmokeColor, 3, kSmokeFloat, 0, 0, colours);
            if (drawn)
                kyGraphicsAbstractionLayer::imp_kyDrawArrays(points ? kSmokePoints : kSmokeQuads, 0,
                                                             static_cast<int>(perParticle * drawn));
            // These slots were enabled directly and not through kyVertexArrayState, so they are
            // switched off here, or later draws would still read from the scratch buffer.
            kyGraphicsAbstractionLayer::imp_kyDisableVertexAttribArray(kSmokeColor);
            kyGraphicsAbstractionLayer::imp_kyDisableVertexAttribArray(kSmokeExtra);
        }
    }
    kyGraphicsAbstractionLayer::imp_kyDepthMask(context->getDepthMaskEnabled());
    kyState::invalidateActiveState(context);
}

// Older adapter versions get a shorter record: the depth value from version 6, wind and then
// gravity from version 11. read and getDataSize repeat the same tests, so the three must change
// together.
void kyParticleSystemSmoke::write(kySerializeAdapter* adapter)
{
    kyParticleSystem::write(adapter);
    const unsigned int version = adapter->getAdapterVersion();
    if (version >= 6)
        kyGraphStream::put(adapter, m_fuzzyDepth);
    if (version >= 11) {
        kyParticleStream::putVec3(adapter, m_localWindSpeed);
        kyParticleStream::putVec3(adapter, m_localGravity);
    }
}

// Fields that the record's version lacks keep their present values, for a new object the
// constructor's defaults. The render objects are rebuilt, as they are not part of the record.
void kyParticleSystemSmoke::read(kySerializeAdapter* adapter)
{
    kyParticleSystem::read(adapter);
    setupRender();
    const unsigned int version = adapter->getAdapterVersion();
    if (version >= 6)
        kyGraphStream::take(adapter, m_fuzzyDepth);
    if (version >= 11) {
        kyParticleStream::takeVec3(adapter, m_localWindSpeed);
        kyParticleStream::takeVec3(adapter, m_localGravity);
    }
}

unsigned int kyParticleSystemSmoke::getDataSize(kySerializeAdapter* adapter) const
{
    unsigned int size = kyParticleSystem::getDataSize(adapter);
    // Without an adapter the size is that of the newest record: 4 bytes for the depth value and 24
    // for the two vectors, 28 on top of the base part.
    const unsigned int version = adapter ? adapter->getAdapterVersion() : ~0u;
    if (version >= 6)
        size += 4u;
    if (version >= 11)
        size += 24u;
    return size;
}

namespace {
// Registers a prototype while static objects are initialised; the comma expression only supplies a
// value for the constant. The prototype's constructor runs setupRender, so the smoke image is
// computed at that time too.
const bool s_kyParticleSystemSmokeFactoryRegistered =
    (kyObject::registerFactoryObject(new kyParticleSystemSmoke), true);
}
