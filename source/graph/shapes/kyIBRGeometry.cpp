/*
 * Draws a colour and depth image pair as a displaced grid and chooses how the depths reach the
 * vertex program. Setting a map gives a node without a state a new one, and setState picks the
 * program: one samples the depth map on texture unit 1, the other takes each depth as vertex
 * attribute 1. setDepthMap also fixes the grid size, which selects an index set shared between
 * nodes. While rendering, preTraverseAction writes the node's values into the program, loads the
 * grid transform and lets the index set draw. The side filter needs both maps, so the colour map
 * has to be set before the depth map for setDepthMap to apply it.
 */
#include "kyIBRGeometry.h"

#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyIBRIndexSets.h"
#include "kyImage.h"
#include "kyMatrixFunctions.h"
#include "kyRGBA.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyTraverseAction.h"
#include "kyVertexBufferInfo.h"

#include <algorithm>
#include <cmath>
#include <vector>

KY_DEFINE_TYPE(kyIBRGeometry, kyBaseGeometry);

namespace {

// These are the OpenGL values of GL_LESS, GL_GREATER, GL_ARRAY_BUFFER and GL_STATIC_DRAW.
constexpr unsigned int kIBRDepthLess = 0x0201;
constexpr unsigned int kIBRGreater = 0x0204;
constexpr unsigned int kIBRArrayBufferTarget = 0x8892;
constexpr unsigned int kIBRStaticDrawUsage = 0x88E4;

// The displacement program: every grid vertex reads its depth from the
// depth map and goes to its captured place; with cut-off, normal map or
// lighting it also finds its normal from its eight neighbours.
const char* const kIBRDisplacementProgram =
    "#version 120\n"
    "uniform sampler2D depthMap;\n"
    "uniform float width;\n"
    "uniform float height;\n"
    "uniform float cutOffValue;\n"
    "uniform bool useFPX;\n"
    "uniform bool useNormalMap;\n"
    "uniform bool hideInfiniteDepth;\n"
    "uniform bool ky_EnabledLight;\n"
    "varying float ibrOnOff;\n"
    "varying vec3 ibrB;\n"
    "varying vec3 ibrN;\n"
    "varying vec3 ibrT;\n"
    "varying vec3 ibrV;\n"
    "float ibrBits(float c, float m) { return mod(floor(c / m), 2.0) * m; }\n"
    "float ibrDepth(vec2 g)\n"
    "{\n"
    "    vec2 t = g * vec2(1.0 / width, 1.0 / height) + vec2(0.5 / width, 0.5 / height);\n"
    "    vec4 c = texture2DLod(depthMap, t, 0.0);\n"
    "    if (!useFPX)\n"
    "        return c.r;\n"
    "    vec3 b = floor(c.rgb * 255.0 + 0.5);\n"
    "    float v = 0.0;\n"
    "    float m = 128.0;\n"
    "    for (int i = 0; i < 8; ++i) {\n"
    "        v = (v + ibrBits(b.r, m)) * 2.0;\n"
    "        v = (v + ibrBits(b.g, m)) * 2.0;\n"
    "        v = v + ibrBits(b.b, m);\n"
    "        m = m * 0.5;\n"
    "    }\n"
    "    return v / 16777215.0;\n"
    "}\n"
    "vec4 ibrPosition(vec2 g)\n"
    "{\n"
    "    return vec4(g * vec2(1.0 / (width - 1.0), 1.0 / (height - 1.0)), ibrDepth(g), 1.0);\n"
    "}\n"
    "vec3 ibrEye(vec2 g)\n"
    "{\n"
    "    vec4 e = gl_ModelViewMatrix * ibrPosition(g);\n"
    "    return e.xyz / e.w;\n"
    "}\n"
    "void main()\n"
    "{\n"
    "    vec2 g = gl_Vertex.xy;\n"
    "    vec4 position = ibrPosition(g);\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * position;\n"
    "    gl_TexCoord[0] = vec4(g * vec2(1.0 / width, 1.0 / height) + vec2(0.5 / width, 0.5 / height), 0.0, 1.0);\n"
    "    gl_FrontColor = gl_Color;\n"
    "    ibrOnOff = (hideInfiniteDepth && position.z >= 1.0) ? 0.0 : 1.0;\n"
    "    ibrB = vec3(0.0);\n"
    "    ibrN = vec3(0.0);\n"
    "    ibrT = vec3(0.0);\n"
    "    ibrV = vec3(0.0);\n"
    "    if (cutOffValue > 0.0 || useNormalMap || ky_EnabledLight) {\n"
    "        vec3 v = ibrEye(g);\n"
    "        vec4 far = gl_ModelViewMatrix * vec4(position.xy, 1.1, 1.0);\n"
    "        ibrB = normalize(v - far.xyz / far.w);\n"
    "        vec3 up = ibrEye(g + vec2(0.0, 1.0)) - v;\n"
    "        vec3 ul = ibrEye(g + vec2(-1.0, 1.0)) - v;\n"
    "        vec3 ur = ibrEye(g + vec2(1.0, 1.0)) - v;\n"
    "        vec3 r = ibrEye(g + vec2(1.0, 0.0)) - v;\n"
    "        vec3 lr = ibrEye(g + vec2(1.0, -1.0)) - v;\n"
    "        vec3 d = ibrEye(g + vec2(0.0, -1.0)) - v;\n"
    "        vec3 ll = ibrEye(g + vec2(-1.0, -1.0)) - v;\n"
    "        vec3 l = ibrEye(g + vec2(-1.0, 0.0)) - v;\n"
    "        ibrN = normalize(cross(up, ul) + cross(ur, up) + cross(r, ur) + cross(lr, r) + cross(d, lr) +\n"
    "                         cross(ll, d) + cross(l, ll) + cross(ul, l));\n"
    "        ibrT = normalize(r);\n"
    "        ibrV = v;\n"
    "    }\n"
    "}\n";

// The lighting program: drops hidden texels and those seen edge-on, bends
// the normal by the normal map and lights the colour with up to 8 lights.
const char* const kIBRLightingProgram =
    "#version 120\n"
    "uniform sampler2D baseMap;\n"
    "uniform sampler2D normalMap;\n"
    "uniform bool useNormalMap;\n"
    "uniform float cutOffValue;\n"
    "uniform bool ky_EnabledLight;\n"
    "uniform bool ky_EnabledLights[8];\n"
    "varying float ibrOnOff;\n"
    "varying vec3 ibrB;\n"
    "varying vec3 ibrN;\n"
    "varying vec3 ibrT;\n"
    "varying vec3 ibrV;\n"
    "void main()\n"
    "{\n"
    "    if (ibrOnOff < 0.99)\n"
    "        discard;\n"
    "    vec4 colour = gl_Color * texture2D(baseMap, gl_TexCoord[0].xy);\n"
    "    if (cutOffValue > 0.0 || useNormalMap || ky_EnabledLight) {\n"
    "        float length_n = length(ibrN);\n"
    "        vec3 n = length_n > 0.0 ? ibrN / length_n : ibrN;\n"
    "        if (abs(dot(ibrB, n)) < cutOffValue)\n"
    "            discard;\n"
    "        vec3 e = (1.0 - length_n) * n + ibrV;\n"
    "        if (useNormalMap && any(greaterThan(ibrT, vec3(0.0)))) {\n"
    "            vec3 b = normalize(texture2D(normalMap, gl_TexCoord[0].xy).rgb * 2.0 - 1.0);\n"
    "            vec3 t = normalize(ibrT);\n"
    "            vec3 s = cross(t, n);\n"
    "            n = normalize(b.z * n + b.x * t + b.y * s);\n"
    "        }\n"
    "        if (ky_EnabledLight) {\n"
    "            vec3 sum = gl_FrontLightModelProduct.sceneColor.rgb * colour.rgb;\n"
    "            for (int i = 0; i < 8; ++i) {\n"
    "                if (!ky_EnabledLights[i])\n"
    "                    continue;\n"
    "                vec3 L = normalize(gl_LightSource[i].position.xyz - e);\n"
    "                vec3 E = normalize(-e);\n"
    "                vec3 R = normalize(-reflect(L, n));\n"
    "                float d = length(e);\n"
    "                float a = 1.0 / (gl_LightSource[i].constantAttenuation + gl_LightSource[i].linearAttenuation * d +\n"
    "                                 gl_LightSource[i].quadraticAttenuation * d * d);\n"
    "                sum += clamp(a * (gl_FrontLightProduct[i].ambient.rgb * colour.rgb +\n"
    "                                  gl_FrontLightProduct[i].diffuse.rgb * max(dot(n, L), 0.0) * colour.rgb +\n"
    "                                  gl_FrontLightProduct[i].specular.rgb *\n"
    "                                      pow(max(dot(R, E), 0.0), gl_FrontMaterial.shininess) * 0.5),\n"
    "                             0.0, 1.0);\n"
    "            }\n"
    "            colour.rgb = sum;\n"
    "        }\n"
    "    }\n"
    "    gl_FragColor = colour;\n"
    "}\n";

// The attribute program: the depth comes with each vertex.
const char* const kIBRAttributeProgram =
    "#version 120\n"
    "uniform float width;\n"
    "uniform float height;\n"
    "attribute float depth;\n"
    "void main()\n"
    "{\n"
    "    vec2 g = gl_Vertex.xy;\n"
    "    gl_Position = gl_ModelViewProjectionMatrix *\n"
    "                  vec4(g * vec2(1.0 / (width - 1.0), 1.0 / (height - 1.0)), depth, 1.0);\n"
    "    gl_TexCoord[0] = vec4(g * vec2(1.0 / width, 1.0 / height) + vec2(0.5 / width, 0.5 / height), 0.0, 1.0);\n"
    "    gl_FrontColor = gl_Color;\n"
    "}\n";

/// The registered program of the node class and type, or a new one made by
/// make and registered.
template <class Make>
kyGFXProgram* kyIBRProgram(kyGFXProgramType type, Make make)
{
    // The string is allocated once per instantiation and not freed, so it stays usable whatever
    // the order of destruction at exit.
    static const kyString* name = new kyString("kyIBRGeometry");
    // Name and type form the key, which lets the vertex and fragment programs share one name. The
    // key does not tell the two vertex scripts apart, so the engine's texture lookup flag must be
    // settled before the first program is made.
    if (kyGFXProgram* program = kyGFXProgram::getProgram(*name, type))
        return program;
    kyGFXProgram* program = new kyGFXProgram(kyString());
    // The program is filled in before it is registered, so a lookup by name finds it with its
    // script and parameters set.
    make(program);
    kyGFXProgram::registerProgram(*name, type, program);
    return program;
}

/// The texture of a unit of state (made when absent) showing image.
kyTexture* kyIBRTexture(kyState* state, unsigned int unit, kyImage* image)
{
    kyTexture* texture = state->getTexture(unit);
    if (!texture) {
        kyRefPointer<kyTexture> made = new kyTexture;
        state->setTexture(made.get(), unit);
        // The pointer is read back from the state because the local reference ends with this
        // block; from then on the state's own texture is the one to use.
        texture = state->getTexture(unit);
    }
    texture->setImage(image);
    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    return texture;
}

} // namespace

kyIBRGeometry::kyIBRGeometry(const kyString& name)
    : kyBaseGeometry(name), m_cutOffValue(0.25f), m_useFPX(0), m_hideInfiniteDepth(0), m_width(0), m_height(0),
      m_depthBuffers(nullptr), m_depthUpdate(0)
{
    // With the identity as capture transform the grid transform is just the bias, so (0, 0.5, 1)
    // maps to (-1, 0, 1). This also gives updateNode a valid matrix before setTransform is called
    // from outside.
    setTransform(kyGetUnitMatrix());
}

// The copy shares the images, index set and program with the other node but starts with no depth
// buffers. Each node deletes its own m_depthBuffers, so copying that pointer would delete it
// twice; the zero update mark makes the copy upload for itself.
kyIBRGeometry::kyIBRGeometry(const kyIBRGeometry& other)
    : kyBaseGeometry(other), m_cutOffValue(other.m_cutOffValue), m_useFPX(other.m_useFPX),
      m_hideInfiniteDepth(other.m_hideInfiniteDepth), m_width(other.m_width), m_height(other.m_height),
      m_indexSets(other.m_indexSets), m_depthMap(other.m_depthMap), m_colorMap(other.m_colorMap),
      m_normalMap(other.m_normalMap), m_program(other.m_program), m_gridTransform(other.m_gridTransform),
      m_depthBuffers(nullptr), m_depthUpdate(0)
{
}

kyIBRGeometry::~kyIBRGeometry()
{
    // The pointer is null unless depthBuffer has run, which happens on the attribute path alone.
    // The buffers are released first, while the records that name them still exist.
    if (m_depthBuffers) {
        m_depthBuffers->releaseBuffers();
        delete m_depthBuffers;
    }
}

kyReference* kyIBRGeometry::clone() const
{
    return new kyIBRGeometry(*this);
}

kyActionStage kyIBRGeometry::useActionStage(kyTraverseAction*, kyContext*)
{
    return 6;
}

kyState* kyIBRGeometry::ownState()
{
    if (!getState()) {
        kyRefPointer<kyState> state = new kyState;
        // Going through setState is what gives a fresh state its program; a state stored by other
        // means would leave m_program empty and the node undrawn.
        setState(state.get());
    }
    return getState();
}

void kyIBRGeometry::setDepthMap(kyImage* image)
{
    m_depthMap = image;
    kyState* state = ownState();
    if (image) {
        // The size is set before anything else uses the image, because the grid has one vertex per
        // depth texel and the index set is chosen by these two numbers.
        setSize(image->getWidth(), image->getHeight());
        if (kyGraphicsEngine::s_vertex_program_texture_lookup) {
            // This overrides an earlier setUseFPX. With the flag on, the displacement program
            // rebuilds a 24-bit depth by interleaving the bits of red, green and blue, highest
            // first, and divides by 16777215; with it off it reads the red channel as it is.
            m_useFPX = image->getImageType() == static_cast<kyImageType>(14) ? 1 : 0;
            kyIBRTexture(state, 1, image);
        } else if (image->getImageType() != static_cast<kyImageType>(6)) {
            // One float of depth per texel: decoded from the packed bytes,
            // else the red channel.
            kyRefPointer<kyImage> depth(kyImage::createImage(static_cast<kyImageType>(6)));
            depth->copyFrom(image, image->getImageType() == static_cast<kyImageType>(14) ? 0x2000000u : 1u, 1, 1, 1,
                            1);
            // From here on the node holds the float copy: getDepthMap returns it, and depthBuffer
            // watches the copy's update ID, not that of the image passed in.
            m_depthMap = depth.get();
        }
        filterSideGeometry(0.01f);
    }
    if (!getForceRecursiveIncludeBoundary() && !getForceChildRecursiveIncludeBoundary())
        setDirtyNodeData(true);
}

void kyIBRGeometry::setColorMap(kyImage* image)
{
    m_colorMap = image;
    kyTexture* texture = kyIBRTexture(ownState(), 0, image);
    // Four components are asked for because filterSideGeometry stores its result in the alpha
    // channel, which has to reach the texture.
    texture->setComponents(4, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false);
}

void kyIBRGeometry::setNormalMap(kyImage* image)
{
    m_normalMap = image;
    kyIBRTexture(ownState(), 2, image);
}

void kyIBRGeometry::setSize(unsigned int width, unsigned int height)
{
    // Below 2 the vertex programs would divide by zero in 1 / (width - 1) or 1 / (height - 1), and
    // there would be no pair of rows or columns to span with triangles. An unchanged size returns
    // early so the uploaded depths are kept.
    if (width < 2 || height < 2 || (width == m_width && height == m_height))
        return;
    m_width = width;
    m_height = height;
    m_indexSets = kyIBRIndexSets::getIndexSet(width, height);
    // Zero marks the depths as not uploaded, since depthBuffer stores the map's update ID plus
    // one. Buffers of the old size are released as well, because their length no longer fits the
    // grid.
    m_depthUpdate = 0;
    if (m_depthBuffers)
        m_depthBuffers->releaseBuffers();
}

void kyIBRGeometry::setTransform(const kyMatrix4& transform)
{
    kyMatrix4 inverse;
    transform.inverse(inverse);
    kyMatrix4 bias;
    kyGetBiasMatrix(bias, 2, -1, 2, -1, 2, -1);
    // The bias acts first and takes [0, 1] to [-1, 1] on each axis, the clip space range; the
    // inverse then takes clip space back to object space. Swapping the factors would un-project
    // the wrong range.
    m_gridTransform = inverse * bias;
    // The bounding sphere is computed from the grid transform, so it has to be rebuilt.
    setDirtyNodeData(true);
}

void kyIBRGeometry::updateNode()
{
    kyVec3 corners[8];
    kyVec3 centre(0, 0, 0);
    for (unsigned int k = 0; k < 8; ++k) {
        // The three low bits of k choose the corner: k = 5 is binary 101 and gives (1, 0, 1).
        corners[k] = m_gridTransform * kyVec3(static_cast<float>(k & 1), static_cast<float>((k >> 1) & 1),
                                              static_cast<float>((k >> 2) & 1));
        centre = centre + corners[k];
    }
    // The sphere is centred on the mean of the corners and reaches the farthest one. For an
    // identity capture transform the corners are at plus or minus 1, so the centre is the origin
    // and the radius is the square root of 3, about 1.73.
    centre = centre / 8.0f;
    float radius = 0.0f;
    for (const kyVec3& corner : corners)
        radius = std::max(radius, (corner - centre).length());
    resetBoundary();
    includeBoundary(centre, radius);
    adjustBoundary();
}

void kyIBRGeometry::setState(kyState* state)
{
    const float version = kyGraphicsEngine::getShaderVersion();
    const bool lookup = kyGraphicsEngine::s_vertex_program_texture_lookup != 0;
    // A null state clears the program too, so preTraverseAction then returns without drawing.
    m_program = state ? state->getGFXProgram(KY_GFX_VERTEX_PROGRAM) : nullptr;
    if (m_program) {
        const kyGFXProgramFeatureVariant variant = m_program->getFeatureVariant();
        // Variant 1 marks a program that reads the depth texture and 2 one that takes the
        // attribute. An engine with texture lookup therefore turns down variant 2, since the index
        // set would draw one full strip without binding any depths. Variant 0 is refused on every
        // engine.
        if (variant == 0 || (version != 0.0f && variant != (lookup ? 1u : 2u)))
            m_program = nullptr;
    }
    if (state && !m_program && version != 0.0f) {
        if (lookup) {
            m_program = kyIBRProgram(KY_GFX_VERTEX_PROGRAM, [](kyGFXProgram* program) {
                program->setProgramScript(kyString(kIBRDisplacementProgram));
                program->setFeatureVariant(1);
                // The sampler value is a texture unit and must match the unit 1 that setDepthMap
                // uses.
                program->setLocalParameter(kyString("depthMap"), 1.0f, true);
            });
            state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, m_program.get());
            // The fragment program belongs with the displacement program, whose varyings it reads,
            // so both are installed together and replace what the state held for these two types.
            state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM,
                                 kyIBRProgram(KY_GFX_FRAGMENT_PROGRAM, [](kyGFXProgram* program) {
                                     program->setProgramScript(kyString(kIBRLightingProgram));
                                     // Unit 0 is where setColorMap puts its image, and unit 2
                                     // below is where setNormalMap does.
                                     program->setLocalParameter(kyString("baseMap"), 0.0f, true);
                                     program->setLocalParameter(kyString("normalMap"), 2.0f, true);
                                 }));
        } else {
            m_program = kyIBRProgram(KY_GFX_VERTEX_PROGRAM, [](kyGFXProgram* program) {
                program->setProgramScript(kyString(kIBRAttributeProgram));
                program->setFeatureVariant(2);
                // The index must equal kIBRDepthAttribute in the index sets' draw code, which
                // feeds the depths to attribute 1.
                program->bindVertexAttribute(kyString("depth"), 1);
            });
            state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, m_program.get());
            // This path installs no fragment program, so the alpha test is what drops the texels
            // that filterSideGeometry gave alpha 0. With filtering between texels the cut falls
            // halfway between a kept and a dropped one.
            state->setAlphaFunc(kIBRGreater, 0.5f);
            state->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
        }
        state->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
    }
    kyNode::setState(state);
}

void kyIBRGeometry::filterSideGeometry(float threshold)
{
    kyImage* depth = m_depthMap.get();
    kyImage* colour = m_colorMap.get();
    if (!depth || !colour)
        return;
    const unsigned int w = depth->getWidth(), h = depth->getHeight();
    const unsigned int wc = colour->getWidth(), hc = colour->getHeight();
    if (w == 0 || h == 0 || wc == 0 || hc == 0)
        return;
    const auto at = [&](int x, int y) {
        // Clamping lets border texels be tested like the others: a neighbour outside the map
        // becomes a texel on its edge, and a texel compared with itself differs by 0.
        x = std::clamp(x, 0, static_cast<int>(w) - 1);
        y = std::clamp(y, 0, static_cast<int>(h) - 1);
        return depth->getPixel(static_cast<unsigned int>(x), static_cast<unsigned int>(y)).getRed();
    };
    for (unsigned int i = 0; i < hc; ++i)
        for (unsigned int j = 0; j < wc; ++j) {
            // The two maps may differ in size, so each colour texel is scaled to a depth texel.
            // With a depth width of 100 and a colour width of 200, column 150 reads depth column
            // 75.
            const int x = static_cast<int>(static_cast<float>(w) / wc * j);
            const int y = static_cast<int>(static_cast<float>(h) / hc * i);
            const float e = at(x, y);
            // A depth of exactly 1 is the far end of the range, where the capture hit no surface,
            // so no neighbour needs to be looked at.
            bool side = e == 1.0f;
            for (int dy = -1; dy <= 1 && !side; ++dy)
                for (int dx = -1; dx <= 1 && !side; ++dx) {
                    if (dx == 0 && dy == 0)
                        continue;
                    const float n = at(x + dx, y + dy);
                    // Weighting by the larger depth makes the test stricter far away. With a
                    // threshold of 0.01, depths 0.90 and 0.88 give 0.9 * 0.02 = 0.018 and count as
                    // a side, while 0.10 and 0.08 give 0.002 and do not.
                    side = std::max(n, e) * std::fabs(n - e) > threshold;
                }
            kyRGBA texel = colour->getPixel(j, i);
            texel.convertToFloat();
            // The result goes into the colour image itself, so other holders of that image see the
            // new alpha, and whatever alpha it had before is lost.
            texel.setAlpha(side ? 0.0f : 1.0f);
            colour->setPixel(j, i, texel);
        }
}

unsigned int kyIBRGeometry::depthBuffer(kyContext* context)
{
    kyImage* depth = m_depthMap.get();
    // Depths are matched to grid vertices by position in the buffer, so a map of another size
    // cannot be used. Returning 0 makes the index set skip its row strips.
    if (!depth || depth->getWidth() != m_width || depth->getHeight() != m_height)
        return 0;
    // Buffers are recorded under the state owner when there is one, so contexts with the same
    // owner use one upload.
    kyContext* owner = context->getStateOwner() ? context->getStateOwner() : context;
    if (!m_depthBuffers)
        m_depthBuffers = new kyVertexBufferInfo;
    kyVertexBufferBindInfo& record = m_depthBuffers->m_records.get(owner->getContextID());
    // The record is renewed when the context's serial number has changed, its storage queue is
    // gone or the depth map has a new update ID. Adding one keeps an ID of 0 apart from the 0 that
    // means nothing was uploaded.
    if (record.m_generation != owner->getSerialNumber() || !record.m_queue.valid() ||
        m_depthUpdate != depth->getUpdateID() + 1) {
        record.release();
        record.m_queue = owner->getBufferStorage();
        record.m_generation = owner->getSerialNumber();
    }
    if (!record.m_vertexBuffer) {
        // Each node uploads its own depths: one float per grid vertex.
        std::vector<float> depths(static_cast<size_t>(m_width) * m_height);
        // Row by row, the same order as the shared grid, so that vertex i * width + j finds its
        // depth at that index and one byte offset serves both buffers.
        for (unsigned int i = 0; i < m_height; ++i)
            for (unsigned int j = 0; j < m_width; ++j)
                depths[static_cast<size_t>(i) * m_width + j] = depth->getPixel(j, i).getRed();
        kyGraphicsAbstractionLayer::imp_kyGenBuffers(1, &record.m_vertexBuffer);
        if (!record.m_vertexBuffer)
            return 0;
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(kIBRArrayBufferTarget, record.m_vertexBuffer);
        kyGraphicsAbstractionLayer::imp_kyBufferData(kIBRArrayBufferTarget, static_cast<int>(4 * depths.size()),
                                                     depths.data(), kIBRStaticDrawUsage);
        // The bind above bypassed the context's record of the bound buffer. Without this the index
        // set could take a stale name for the current one and skip a bind it needs.
        context->setBoundArrayBuffer(record.m_vertexBuffer);
        m_depthUpdate = depth->getUpdateID() + 1;
    }
    return record.m_vertexBuffer;
}

void kyIBRGeometry::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context || !action->isRenderTraverser())
        return;
    if (kyGraphicsEngine::getShaderVersion() == 0.0f || m_width == 0 || m_height == 0 || !m_indexSets)
        return;
    // A node that never had a map set has no program: nothing to draw with.
    kyGFXProgram* program = m_program.get();
    if (!program)
        return;
    // The built-in program is one object for all nodes that use it, so these values are written
    // anew before each draw; otherwise a node would be drawn with the size and switches of the one
    // before.
    program->setLocalParameter(kyString("width"), static_cast<float>(m_width));
    program->setLocalParameter(kyString("height"), static_cast<float>(m_height));
    program->setLocalParameter(kyString("cutOffValue"), m_cutOffValue);
    program->setLocalParameter(kyString("useNormalMap"), m_normalMap ? 1.0f : 0.0f, true);
    program->setLocalParameter(kyString("useFPX"), static_cast<float>(m_useFPX), true);
    program->setLocalParameter(kyString("hideInfiniteDepth"), static_cast<float>(m_hideInfiniteDepth), true);
    // The refresh has to follow the parameter changes and come before the draw, so that the active
    // program sees this node's values.
    kyState::refreshActiveGFXProgram(context);
    // A full strip means the program samples the depth texture, so no depth buffer is needed.
    const unsigned int buffer = m_indexSets->isFullStrip() ? 0 : depthBuffer(context);
    kyGraphicsAbstractionLayer::imp_kyDepthFunc(kIBRDepthLess);
    kyGraphicsAbstractionLayer::imp_kyPushMatrix();
    // The programs build positions as (u, v, depth) in [0, 1], so the grid transform is multiplied
    // into the model view matrix. The push and pop around it keep it from reaching later nodes.
    kyLoadMatrix(context->getModelView() * m_gridTransform);
    m_indexSets->draw(context, buffer);
    kyGraphicsAbstractionLayer::imp_kyPopMatrix();
    // The depth function is put back to the context's recorded one, since the direct call above
    // did not go through the context.
    kyGraphicsAbstractionLayer::imp_kyDepthFunc(context->getDepthFunction());
}

namespace {
// The comma expression registers a prototype during static initialisation and yields true, so the
// constant exists just to trigger the call.
const bool s_kyIBRGeometryFactoryRegistered = (kyObject::registerFactoryObject(new kyIBRGeometry), true);
}
