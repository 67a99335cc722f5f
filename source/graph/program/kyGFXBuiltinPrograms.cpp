/*
 * Builds a library of GLSL programs from source fragments, registers them by name and type, and
 * assembles two render states from them. Initialisation registers the managers first, because
 * giving a program its script is what makes it look for a manager. The states look the programs up
 * by name, so they need that initialisation to have run. Default textures are made when a state
 * first needs them, shared between the states under one mutex and dropped on uninitialisation. The
 * sampler numbers given to the fragment programs must agree with the texture units the states
 * fill.
 */
#include "kyGFXBuiltinPrograms.h"

#include "kyBodyGuard.h"
#include "kyGFXProgram.h"
#include "kyGFXProgramManager.h"
#include "kyGFXProgramManager_GLSL_1.h"
#include "kyGFXProgramManager_VFP_1.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyMatrix.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTexture.h"
#include "implementation/kyGFXBuiltinSources.h"

#include <string>

namespace {
namespace src = kyGFXBuiltinSources;

// Set at the end of initialisation and cleared at the end of uninitialisation. It is a plain flag
// without a lock, so those two functions must not run at the same time.
bool s_kyBuiltinInitialised = false;

/// The shared default textures and their mutex.
struct kyBuiltinDefaults
{
    // Held while the pointers below are tested, filled, handed to a state or released.
    kyMutex m_mutex;
    // Each pointer is null until a state first needs that texture, and again after
    // uninitialisation.
    kyRefPointer<kyTexture> m_normal;
    kyRefPointer<kyTexture> m_specular;
    // Made by the Phong preset alone; the water preset does not use it.
    kyRefPointer<kyTexture> m_shadow;
};

kyBuiltinDefaults& kyBuiltinDefaultTextures()
{
    // Allocated on first use and never deleted, so the mutex and the pointers stay usable even
    // while other statics are being destroyed at exit.
    static kyBuiltinDefaults* defaults = new kyBuiltinDefaults;
    return *defaults;
}

/// A texture of a 1 x 1 image of type type holding colour, mip-mapped and
/// linearly filtered; repeat sets GL_REPEAT in s and t.
kyTexture* kyBuiltinTexture(const char* name, kyImageType type, const kyRGBA& colour, bool repeat)
{
    kyRefPointer<kyImage> image(kyImage::createImage(type, kyString()));
    image->setName(kyString(name));
    // The image needs its size and its array before a pixel can be written, so setPixel comes
    // last.
    image->setSize(1, 1, 1);
    image->createArray(true);
    image->setPixel(0, 0, colour);
    // Returned as a plain pointer; the callers store it in one of the kyRefPointer members of the
    // defaults.
    kyTexture* texture = new kyTexture;
    texture->setImage(image.get());
    texture->useMipMaps(true);
    texture->setMagFilter(0x2601);       // GL_LINEAR
    texture->setMinFilter(0x2703);       // GL_LINEAR_MIPMAP_LINEAR
    if (repeat) {
        texture->setWrapS(0x2901);       // GL_REPEAT
        texture->setWrapT(0x2901);
    }
    return texture;
}

/// Makes the normal and specular defaults when missing (the caller holds
/// the mutex).
void kyBuiltinMakeDefaults(kyBuiltinDefaults& defaults, bool repeat)
{
    // The colour (0.5, 0.5, 1.0) is the vector (0, 0, 1) under the usual 2c - 1 decoding: 2 x 0.5
    // - 1 = 0 and 2 x 1 - 1 = 1, so the surface normal is not bent. A texture that exists already
    // is kept as it is; repeat only counts for one made here.
    if (!defaults.m_normal.valid())
        defaults.m_normal = kyBuiltinTexture("_NORMAL_", KY_IMAGE_TYPE_RGB_8, kyRGBA(0.5f, 0.5f, 1.0f, 1.0f), repeat);
    if (!defaults.m_specular.valid())
        defaults.m_specular =
            kyBuiltinTexture("_SPECULAR_", KY_IMAGE_TYPE_LUMINANCE_8, kyRGBA(1.0f, 1.0f, 1.0f, 1.0f), repeat);
}

// Joins a geometry head and body and puts the shared basis code where KY_BASIS first occurs. Only
// that first occurrence is replaced, and a text without the marker passes through unchanged.
std::string kyBuiltinGeometryText(const char* head, const char* body)
{
    std::string text = std::string(head) + body;
    const std::string marker = "KY_BASIS";
    const std::size_t at = text.find(marker);
    if (at != std::string::npos)
        text.replace(at, marker.size(), src::kBasis);
    return text;
}

/// Creates, registers and marks one built-in program.
kyGFXProgram* kyBuiltinProgram(const char* name, const std::string& script)
{
    // Registering and marking follow in kyBuiltinRegister, once the caller has set parameters and
    // bindings.
    kyGFXProgram* program = new kyGFXProgram(kyString(name));
    // This step picks the manager, so the managers must be registered by now.
    program->setProgramScript(kyString(script.c_str()));
    return program;
}

// The last step for each program: its script, parameters, bindings and fallback are in place
// before others can find it by name.
void kyBuiltinRegister(kyGFXProgram* program, kyGFXProgramType type)
{
    kyGFXProgram::registerProgram(program->getName(), type, program);
    program->setAttribute("kyGFXProgram", "Builtin", kyDynamicType(1.0));
}

/// Geometry settings (points in, triangle strips out, vertices) and the
/// core text the GLSL manager takes where geometry programs are core only.
void kyBuiltinGeometrySettings(kyGFXProgram* program, double vertices, const char* body)
{
    // These are OpenGL primitive numbers: 0 is GL_POINTS and 5 is GL_TRIANGLE_STRIP.
    program->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_INPUT_TYPE", kyDynamicType(0.0));
    program->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE", kyDynamicType(5.0));
    // Must be no smaller than the number of vertices the body emits; OpenGL drops what goes beyond
    // it.
    program->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT", kyDynamicType(vertices));
    // The body is the same one the main script uses under the extension head, so a change to a
    // body reaches both texts.
    program->setAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_CORE_PROGRAM_SCRIPT",
                          kyDynamicType(kyString(kyBuiltinGeometryText(src::kGeometryHeadCore, body).c_str())));
}

// The program made here is not registered; it is reached only through the programs it is set on,
// which turn to it when they cannot be activated themselves.
kyGFXProgram* kyBuiltinFallback()
{
    kyGFXProgram* fallback =
        kyBuiltinProgram("KY_FALLBACK_FP", std::string("#version 110\n") + src::kFallbackFP);
    fallback->setLocalParameter("baseMap", 0.0f, true);
    return fallback;
}

/// The text of a billboard vertex program with the fade it uses.
std::string kyBuiltinVolumeVP(const char* fade)
{
    // GLSL wants the version line first. The macro must stay on one line and ahead of kVolumeVP,
    // and the names used in fade must be in scope where the macro is expanded.
    return std::string("#version 120\n#define KY_VOLUME_FADE ") + fade + "\n" + src::kLodFade + src::kBillboardFade +
           src::kVolumeVP;
}

// Gives sampler i the texture unit i, so the order of the names decides the units. The values are
// stored as integers because OpenGL sets samplers through integer uniforms.
void kyBuiltinSetSamplers(kyGFXProgram* program, const char* const* names, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        program->setLocalParameter(kyString(names[i]), static_cast<float>(i), true);
}

// Every program passes through the one pointer p, which holds no reference, so each must be
// registered before p is used for the next.
void kyBuiltinCreatePrograms()
{
    const std::string v110 = "#version 110\n";
    const std::string v120 = "#version 120\n";
    const kyGFXProgramType vertex = KY_GFX_VERTEX_PROGRAM;
    const kyGFXProgramType geometry = KY_GFX_GEOMETRY_PROGRAM;
    const kyGFXProgramType fragment = KY_GFX_FRAGMENT_PROGRAM;

    kyGFXProgram* p = kyBuiltinProgram("KY_ALPHA_NORMAL_VP", src::kAlphaNormalVP);
    // Every attribute binding in this function uses index 10; no program here binds two
    // attributes, so they do not collide.
    p->bindVertexAttribute("alphaDirection", 10);
    p->setLocalParameter("useAlphaDirection", 0.0f, true);
    kyBuiltinRegister(p, vertex);

    // Uses the same source text as KY_ALPHA_NORMAL_VP; only the registered name differs.
    p = kyBuiltinProgram("KY_ALPHA_NORMAL_DS_VP", src::kAlphaNormalVP);
    p->bindVertexAttribute("alphaDirection", 10);
    p->setLocalParameter("useAlphaDirection", 0.0f, true);
    kyBuiltinRegister(p, vertex);

    p = kyBuiltinProgram("KY_ALPHA_NORMAL_LOD_VP", std::string(src::kLodFade) + src::kAlphaNormalLodVP);
    p->bindVertexAttribute("lodValues", 10);
    p->setLocalParameter("useLod", 0.0f, true);
    p->setLocalParameter("invScaleMag", 0.0f);
    p->setLocalParameter("maxHalfDist", 300.0f);
    kyBuiltinRegister(p, vertex);

    p = kyBuiltinProgram("KY_PHONG_VP", v110 + src::kPhongVP);
    p->bindVertexAttribute("ky_Tangent", 10);
    kyBuiltinRegister(p, vertex);

    // Held by reference because KY_PHONG_FP and KY_SIMPLE_PHONG_FP share this one fallback.
    kyRefPointer<kyGFXProgram> fallbackA(kyBuiltinFallback());
    p = kyBuiltinProgram("KY_PHONG_FP", v110 + src::kPhongSurface + src::kPhongFP);
    // Gives baseMap unit 0, normalMap 1, specMap 2 and shadowMap 3, which must match the units
    // filled in kyGetBuiltInState_Phong.
    static const char* const phongSamplers[] = {"baseMap", "normalMap", "specMap", "shadowMap"};
    kyBuiltinSetSamplers(p, phongSamplers, 4);
    p->setLocalParameter("shadowMapWidth", 1.0f);
    p->setLocalParameter("shadowMapHeight", 1.0f);
    p->setLocalParameter("shadowMapTransform", kyMatrix4_<float>());
    p->setLocalParameter("useSoftShadow", 0.0f, true);
    p->setFallbackProgram(fallbackA.get());
    kyBuiltinRegister(p, fragment);

    p = kyBuiltinProgram("KY_SIMPLE_PHONG_FP", v110 + src::kPhongSurface + src::kSimplePhongFP);
    p->setLocalParameter("baseMap", 0.0f, true);
    p->setFallbackProgram(fallbackA.get());
    kyBuiltinRegister(p, fragment);

    p = kyBuiltinProgram("KY_WATER_VP", v120 + src::kWaterVP);
    kyBuiltinRegister(p, vertex);

    kyRefPointer<kyGFXProgram> fallbackB(kyBuiltinFallback());
    p = kyBuiltinProgram("KY_WATER_FP", v120 + src::kPhongSurface + src::kWaterFP);
    // The same first three units as in the Phong list, so both presets place the default textures
    // alike.
    static const char* const waterSamplers[] = {"baseMap", "normalMap", "specMap"};
    kyBuiltinSetSamplers(p, waterSamplers, 3);
    p->setLocalParameter("angle", 0.7853982f);
    p->setLocalParameter("speed", 1.0f);
    p->setFallbackProgram(fallbackB.get());
    kyBuiltinRegister(p, fragment);

    p = kyBuiltinProgram("KY_CROSSBOARD_VP", v120 + src::kLodFade + src::kBillboardFade + src::kCrossboardVP);
    p->bindVertexAttribute("objectData", 10);
    p->setLocalParameter("offset", kyVec3_<float>(0, 0, 0));
    p->setLocalParameter("useColors", 0.0f, true);
    p->setLocalParameter("baseColor", kyVec4_<float>(1, 1, 1, 1));
    kyBuiltinRegister(p, vertex);

    // The main script takes the extension head; the settings call below adds the core variant of
    // the same body.
    p = kyBuiltinProgram("KY_CROSSBOARD_GP", kyBuiltinGeometryText(src::kGeometryHeadExt, src::kCrossboardGP));
    kyBuiltinGeometrySettings(p, 16, src::kCrossboardGP);
    kyBuiltinRegister(p, geometry);

    p = kyBuiltinProgram("KY_CROSSBOARD_FP", v110 + src::kViewFactorFP);
    p->setLocalParameter("baseMap", 0.0f, true);
    kyBuiltinRegister(p, fragment);

    // With useLod on, the fade comes from lodValues; otherwise from lodNear, lodNearFade, lodFar
    // and lodFarFade, packed in that order.
    p = kyBuiltinProgram("KY_CROSSVOLUME_VP", kyBuiltinVolumeVP("(useLod ? kyLodFade(d, lodValues) : kyLodFade(d, vec4(lodNear, "
                                           "lodNearFade, lodFar, lodFarFade)))"));
    p->bindVertexAttribute("objectData", 10);
    p->setLocalParameter("offset", kyVec3_<float>(0, 0, 0));
    p->setLocalParameter("index", 0.0f, true);
    p->setLocalParameter("useColors", 0.0f, true);
    p->setLocalParameter("useWind", 0.0f, true);
    p->setLocalParameter("windSpeed", 1.0f);
    p->setLocalParameter("windStrength", 0.5f);
    kyBuiltinRegister(p, vertex);

    p = kyBuiltinProgram("KY_CROSSVOLUME_GP", kyBuiltinGeometryText(src::kGeometryHeadExt, src::kCrossvolumeGP));
    kyBuiltinGeometrySettings(p, 16, src::kCrossvolumeGP);
    kyBuiltinRegister(p, geometry);

    p = kyBuiltinProgram("KY_CROSSVOLUME_FP", src::kViewFactorFP);
    p->setLocalParameter("baseMap", 0.0f, true);
    kyBuiltinRegister(p, fragment);

    // Unlike in KY_CROSSVOLUME_VP, switching useLod off gives a constant factor of 1.0 here.
    p = kyBuiltinProgram("KY_FACEBOARD_VP", kyBuiltinVolumeVP("(useLod ? kyLodFade(d, lodValues) : 1.0)"));
    p->bindVertexAttribute("objectData", 10);
    p->setLocalParameter("offset", kyVec3_<float>(0, 0, 0));
    p->setLocalParameter("useColors", 0.0f, true);
    p->setLocalParameter("scale", 1.0f);
    p->setLocalParameter("useWind", 0.0f, true);
    p->setLocalParameter("windSpeed", 1.0f);
    p->setLocalParameter("windStrength", 0.5f);
    kyBuiltinRegister(p, vertex);

    p = kyBuiltinProgram("KY_FACEBOARD_GP", kyBuiltinGeometryText(src::kGeometryHeadExt, src::kFaceboardGP));
    // Four vertices in a strip are two triangles, which make one quad.
    kyBuiltinGeometrySettings(p, 4, src::kFaceboardGP);
    kyBuiltinRegister(p, geometry);

    p = kyBuiltinProgram("KY_FACEBOARD_FP", v120 + src::kFaceboardFP);
    p->setLocalParameter("baseMap", 0.0f, true);
    kyBuiltinRegister(p, fragment);
}

/// The programs and modes both presets set; false when the shading
/// language is older than 1.1 (the state stays empty).
bool kyBuiltinStatePrograms(kyState* state, const char* vertexProgram, const char* fragmentProgram)
{
    if (kyGraphicsEngine::getShaderVersion() < 1.1f)
        return false;
    // Found by name, so kyInitializeGFXProgramManagers must have run before a state is asked for.
    state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, kyGFXProgram::getProgram(vertexProgram, KY_GFX_VERTEX_PROGRAM));
    state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, kyGFXProgram::getProgram(fragmentProgram, KY_GFX_FRAGMENT_PROGRAM));
    state->setMode(KY_STATE_GFX_PROGRAM | KY_STATE_TEXTURE, KY_STATE_ON);
    return true;
}
} // namespace

void kyInitializeGFXProgramManagers()
{
    if (s_kyBuiltinInitialised)
        return;
    kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL),
                       "--- Registered GFX Program Managers ---------------");
    // Managers come before programs: setProgramScript asks for a manager at once, and a program
    // that finds none is put into the error state and can only run through its fallback.
    kyGFXProgramManager::registerManager(new kyGFXProgramManager_VFP_1);
    kyGFXProgramManager::registerManager(new kyGFXProgramManager_GLSL_1);
    kyBuiltinCreatePrograms();
    s_kyBuiltinInitialised = true;
}

void kyUninitializeGFXProgramManagers()
{
    if (!s_kyBuiltinInitialised)
        return;
    kyGFXProgramManager::unregisterManagers();
    {
        // The block frees the mutex before the flag is cleared. The holder itself stays, and the
        // next preset fills the pointers again.
        kyBuiltinDefaults& defaults = kyBuiltinDefaultTextures();
        kyBodyGuard guard(defaults.m_mutex);
        defaults.m_normal = nullptr;
        defaults.m_specular = nullptr;
        defaults.m_shadow = nullptr;
    }
    s_kyBuiltinInitialised = false;
}

kyState* kyGetBuiltInState_Phong()
{
    kyState* state = new kyState;
    if (!kyBuiltinStatePrograms(state, "KY_PHONG_VP", "KY_PHONG_FP"))
        return state;
    kyBuiltinDefaults& defaults = kyBuiltinDefaultTextures();
    kyBodyGuard guard(defaults.m_mutex);
    kyBuiltinMakeDefaults(defaults, true);
    if (!defaults.m_shadow.valid()) {
        // Depth 1.0 is the far end of the range. With the GL_LESS comparison set below, a fragment
        // at 0.7 gives 0.7 < 1.0, which passes and so counts as lit.
        kyTexture* shadow = kyBuiltinTexture("_SHADOW_", KY_IMAGE_TYPE_DEPTH_32F, kyRGBA(1.0f, 1.0f, 1.0f, 1.0f), false);
        shadow->setTextureCompareMode(0x884E); // GL_COMPARE_R_TO_TEXTURE
        shadow->setTextureCompareFunc(0x0201); // GL_LESS
        defaults.m_shadow = shadow;
    }
    state->setTexture(defaults.m_normal.get(), 1);
    state->setTexture(defaults.m_specular.get(), 2);
    // The specular default is plain white, so it serves as the base map as well.
    state->setTexture(defaults.m_specular.get(), 0);
    state->setTexture(defaults.m_shadow.get(), 3);
    return state;
}

// Follows the Phong preset but leaves unit 3 alone, since KY_WATER_FP is given no shadow sampler.
kyState* kyGetBuiltInState_Water(bool useWaterVertexProgram)
{
    kyState* state = new kyState;
    if (!kyBuiltinStatePrograms(state, useWaterVertexProgram ? "KY_WATER_VP" : "KY_PHONG_VP", "KY_WATER_FP"))
        return state;
    kyBuiltinDefaults& defaults = kyBuiltinDefaultTextures();
    kyBodyGuard guard(defaults.m_mutex);
    kyBuiltinMakeDefaults(defaults, false);
    state->setTexture(defaults.m_normal.get(), 1);
    state->setTexture(defaults.m_specular.get(), 2);
    state->setTexture(defaults.m_specular.get(), 0);
    return state;
}
