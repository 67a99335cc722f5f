/*
 * Keeps one process-wide record of the selected graphics engine and what it can do, and switches
 * between engines. A switch runs in a fixed order: the current engine is deactivated, the
 * capability data goes back to defaults, the new engine's activate fills it again, and the type is
 * stored last. The selected type and the current engine pointer are separate state: the type picks
 * a registry slot, while the pointer is set by activate and cleared by deactivation, destruction
 * or reset.
 */
#include "kyGraphicsEngine.h"

#include "kyError.h"

kyGraphicsEngine* kyGraphicsEngine::s_engine[kyGraphicsEngine::ENGINE_SLOTS] = {};
// Differs from -1, so useEngine(-1) at load still runs a full reset, while useEngine(-2) returns
// at once.
kyEngineType kyGraphicsEngine::s_engineType = -2;
kyGraphicsEngine* kyGraphicsEngine::s_currentEngine = nullptr;
kyEngineVendor kyGraphicsEngine::s_engineVendor = KY_ENGINE_VENDOR_OTHER;
float kyGraphicsEngine::s_ky_version = 0.0f;
float kyGraphicsEngine::s_shader_version = 0.0f;
kyString kyGraphicsEngine::s_ky_extensions;
kyString kyGraphicsEngine::s_renderer("Unknown");
// The starting values here and above match those in resetCapabilities; change both together.
int kyGraphicsEngine::s_maxtexturesize = 8192;
unsigned int kyGraphicsEngine::s_numberOfTextureUnits = 1;

unsigned char kyGraphicsEngine::s_vertex_array = 0;
unsigned char kyGraphicsEngine::s_compiled_vertex_array = 0;
unsigned char kyGraphicsEngine::s_multitexture = 0;
unsigned char kyGraphicsEngine::s_texenvop = 0;
unsigned char kyGraphicsEngine::s_polygon_offset = 0;
unsigned char kyGraphicsEngine::s_compressed_textures = 0;
unsigned char kyGraphicsEngine::s_compressed_s3tc = 0;
unsigned char kyGraphicsEngine::s_compressed_etc2 = 0;
unsigned char kyGraphicsEngine::s_depth_clamp = 0;
unsigned char kyGraphicsEngine::s_vertex_program = 0;
unsigned char kyGraphicsEngine::s_fragment_program = 0;
unsigned char kyGraphicsEngine::s_vertex_buffer_object = 0;
unsigned char kyGraphicsEngine::s_two_sided_stencil = 0;
unsigned char kyGraphicsEngine::s_separate_stencil = 0;
unsigned char kyGraphicsEngine::s_shader_objects = 0;
unsigned char kyGraphicsEngine::s_vertex_shader = 0;
unsigned char kyGraphicsEngine::s_fragment_shader = 0;
unsigned char kyGraphicsEngine::s_multisample = 0;
unsigned char kyGraphicsEngine::s_multisample_fbo = 0;
unsigned char kyGraphicsEngine::s_auto_mipmap = 0;
unsigned char kyGraphicsEngine::s_npot_texture = 0;
unsigned char kyGraphicsEngine::s_pixel_buffer_object = 0;
unsigned char kyGraphicsEngine::s_geometry_shader = 0;
unsigned char kyGraphicsEngine::s_geometry_shader_core = 0;
unsigned char kyGraphicsEngine::s_draw_instanced = 0;
unsigned char kyGraphicsEngine::s_texture_3d = 0;
unsigned char kyGraphicsEngine::s_vertex_program_texture_lookup = 0;
unsigned char kyGraphicsEngine::s_float_textures = 0;
unsigned char kyGraphicsEngine::s_frame_buffer_object = 0;
unsigned char kyGraphicsEngine::s_displaylist = 0;
unsigned char kyGraphicsEngine::s_compare_func = 0;
unsigned char kyGraphicsEngine::s_advanced_pixel_storage = 0;
unsigned char kyGraphicsEngine::s_has_quad_and_poly = 0;
unsigned char kyGraphicsEngine::s_has_indexed_geometry = 0;
unsigned char kyGraphicsEngine::s_has_3d_texture = 0;
unsigned char kyGraphicsEngine::s_remoteConnection = 0;

kyGraphicsEngine::~kyGraphicsEngine()
{
    // Only the current pointer is cleared. The registry slot keeps its value, so the owner must
    // empty it when it destroys a registered engine.
    if (s_currentEngine == this)
        s_currentEngine = nullptr;
}

void kyGraphicsEngine::deactivate()
{
    if (s_currentEngine == this)
        s_currentEngine = nullptr;
}

void kyGraphicsEngine::resetCapabilities()
{
    unsigned char* const flags[] = {
        &s_vertex_array, &s_compiled_vertex_array, &s_multitexture, &s_texenvop, &s_polygon_offset,
        &s_compressed_textures, &s_compressed_s3tc, &s_compressed_etc2, &s_depth_clamp, &s_vertex_program,
        &s_fragment_program, &s_vertex_buffer_object, &s_two_sided_stencil, &s_separate_stencil,
        &s_shader_objects, &s_vertex_shader, &s_fragment_shader, &s_multisample, &s_multisample_fbo,
        &s_auto_mipmap, &s_npot_texture, &s_pixel_buffer_object, &s_geometry_shader, &s_draw_instanced,
        &s_texture_3d, &s_vertex_program_texture_lookup, &s_float_textures, &s_frame_buffer_object,
        &s_displaylist, &s_compare_func, &s_advanced_pixel_storage, &s_has_quad_and_poly,
        &s_has_indexed_geometry, &s_has_3d_texture, &s_geometry_shader_core,
    };
    // Adding a flag means extending the list and this count; a flag that is declared but not
    // listed does not trip the check.
    static_assert(sizeof(flags) / sizeof(flags[0]) == 35, "every flag but s_remoteConnection");
    for (unsigned char* flag : flags)
        *flag = 0;
    s_shader_version = 0.0f;
    s_numberOfTextureUnits = 1;
    s_maxtexturesize = 8192;
    s_ky_version = 0.0f;
    s_currentEngine = nullptr;
    s_ky_extensions = kyString();
    s_engineVendor = KY_ENGINE_VENDOR_OTHER;
    s_renderer = kyString("Unknown");
}

void kyGraphicsEngine::useEngine(kyEngineType type)
{
    if (type == s_engineType)
        return;
    // Must come before the reset, which nulls s_currentEngine and would leave no engine to
    // deactivate.
    if (s_currentEngine)
        s_currentEngine->deactivate();
    // Must come before activate, or it would wipe the flags and current pointer that activate
    // sets.
    resetCapabilities();
    if (type >= 0) {
        // The range test comes first so that type 6 never reads past slot 5.
        if (type >= ENGINE_SLOTS || !s_engine[type])
            kyExceptionThrows::kyThrowFatal("Graphics Engine %d is not implemented", type);
        s_engine[type]->activate();
    }
    // Reached only when nothing has thrown. During activate, getEngine therefore still answers for
    // the previous type.
    s_engineType = type;
}

kyGraphicsEngine* kyGraphicsEngine::getEngine()
{
    // Covers the negative types, such as -2 at load, which would index before the table.
    if (s_engineType < 0 || s_engineType >= ENGINE_SLOTS)
        return nullptr;
    return s_engine[s_engineType];
}
