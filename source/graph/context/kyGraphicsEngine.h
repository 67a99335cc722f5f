#ifndef KYGRAPHICSENGINE_H
#define KYGRAPHICSENGINE_H

#include "kyGraphExport.h"
#include "kyString.h"

/// Engine slot of the registry: 0 to 5 index kyGraphicsEngine::s_engine (2 is
/// OpenGL); a negative value means that no engine is selected (-2 at load).
typedef int kyEngineType;

/// Hardware vendor of the active engine.
enum kyEngineVendor : unsigned int {
    KY_ENGINE_VENDOR_OTHER = 0,
    KY_ENGINE_VENDOR_NVIDIA = 1,
    KY_ENGINE_VENDOR_ATI = 2,
    KY_ENGINE_VENDOR_MATROX = 3,
    KY_ENGINE_VENDOR_INTEL = 4,
    KY_ENGINE_VENDOR_MESA = 5,
    KY_ENGINE_VENDOR_APPLE = 6,
};

/// The graphics engine registry and the capability data of the active engine.
///
/// The graph library holds only the statics below; an engine is an object of
/// a subclass (the system library's OpenGL engine, a test's engine) that is
/// entered into s_engine by its owner. Selecting it with useEngine resets the
/// capability data and calls activate, which fills kyGraphicsAbstractionLayer
/// and the flags and sets s_currentEngine. The statics are not locked: engines
/// are selected before rendering starts and at shut-down; render threads only
/// read them.
class KYGRAPH_EXPORT kyGraphicsEngine
{
public:
    /// Number of registry slots.
    static constexpr int ENGINE_SLOTS = 6;

    kyGraphicsEngine() = default;
    kyGraphicsEngine(const kyGraphicsEngine&) = delete;
    kyGraphicsEngine& operator=(const kyGraphicsEngine&) = delete;
    /// Clears s_currentEngine when it is this engine.
    virtual ~kyGraphicsEngine();

    /// Fills the abstraction layer and the capability data for this engine and
    /// sets s_currentEngine to it.
    virtual void activate() = 0;
    /// Sets s_currentEngine to null when it is this engine.
    virtual void deactivate();

    /// Selects the engine of type. The same type again does nothing. Otherwise
    /// the current engine is deactivated, the capability data reset (every
    /// flag but s_remoteConnection), and for a type of 0 or more the
    /// registered engine activated; then s_engineType = type. A type of 6 or
    /// more, or an empty slot, throws kyFatalError "Graphics Engine %d is not
    /// implemented" after the reset, and s_engineType keeps its old value.
    static void useEngine(kyEngineType type);
    /// The registered engine of the selected type; null for a negative or too
    /// large type and for an empty slot.
    static kyGraphicsEngine* getEngine();
    static kyEngineType getEngineType() { return s_engineType; }
    static bool hasValidEngine() { return s_currentEngine != nullptr; }
    static float getVersion() { return s_ky_version; }
    static float getShaderVersion() { return s_shader_version; }
    static kyString getExtensions() { return s_ky_extensions; }
    static kyString getRenderer() { return s_renderer; }
    static kyEngineVendor getEngineVendor() { return s_engineVendor; }
    static int getMaxTextureSize() { return s_maxtexturesize; }
    static unsigned int getNumberOfTextureUnits() { return s_numberOfTextureUnits; }

    static unsigned char has_vertex_array() { return s_vertex_array; }
    static unsigned char has_compiled_vertex_array() { return s_compiled_vertex_array; }
    static unsigned char has_multitexture() { return s_multitexture; }
    static unsigned char has_texenvop() { return s_texenvop; }
    static unsigned char has_polygon_offset() { return s_polygon_offset; }
    static unsigned char has_compressed_textures() { return s_compressed_textures; }
    static unsigned char has_compressed_s3tc() { return s_compressed_s3tc; }
    static unsigned char has_compressed_etc2() { return s_compressed_etc2; }
    static unsigned char has_depth_clamp() { return s_depth_clamp; }
    static unsigned char has_vertex_program() { return s_vertex_program; }
    static unsigned char has_fragment_program() { return s_fragment_program; }
    static unsigned char has_vertex_buffer_object() { return s_vertex_buffer_object; }
    static unsigned char has_two_sided_stencil() { return s_two_sided_stencil; }
    static unsigned char has_separate_stencil() { return s_separate_stencil; }
    static unsigned char has_shader_objects() { return s_shader_objects; }
    static unsigned char has_vertex_shader() { return s_vertex_shader; }
    static unsigned char has_fragment_shader() { return s_fragment_shader; }
    static unsigned char has_multisample() { return s_multisample; }
    static unsigned char has_multisample_fbo() { return s_multisample_fbo; }
    static unsigned char has_auto_mipmap() { return s_auto_mipmap; }
    static unsigned char has_npot_texture() { return s_npot_texture; }
    static unsigned char has_pixel_buffer_object() { return s_pixel_buffer_object; }
    static unsigned char has_geometry_shader() { return s_geometry_shader; }
    /// Set with has_geometry_shader where the engine offers geometry shaders
    /// only in the core form (GLSL 1.50 layout qualifiers, no
    /// ProgramParameteri settings).
    static unsigned char has_geometry_shader_core() { return s_geometry_shader_core; }
    static unsigned char has_draw_instanced() { return s_draw_instanced; }
    static unsigned char has_texture_3d() { return s_texture_3d; }
    static unsigned char has_vertex_program_texture_lookup() { return s_vertex_program_texture_lookup; }
    static unsigned char has_float_textures() { return s_float_textures; }
    static unsigned char has_frame_buffer_object() { return s_frame_buffer_object; }
    static unsigned char has_displaylist() { return s_displaylist; }
    static unsigned char has_compare_func() { return s_compare_func; }
    static unsigned char has_advanced_pixel_storage() { return s_advanced_pixel_storage; }
    static unsigned char has_quad_and_poly() { return s_has_quad_and_poly; }
    static unsigned char has_indexed_geometry() { return s_has_indexed_geometry; }
    static unsigned char has_3d_texture() { return s_has_3d_texture; }
    static unsigned char isRemoteConnection() { return s_remoteConnection; }

    /// Engines registered by type; the table does not own them.
    static kyGraphicsEngine* s_engine[ENGINE_SLOTS];
    static kyEngineType s_engineType;
    static kyGraphicsEngine* s_currentEngine;
    static kyEngineVendor s_engineVendor;
    static float s_ky_version;
    static float s_shader_version;
    /// The graphics library's extension string followed by the platform's.
    static kyString s_ky_extensions;
    static kyString s_renderer;
    static int s_maxtexturesize;
    static unsigned int s_numberOfTextureUnits;

    // Capability flags, 0 or 1, in declaration order.
    static unsigned char s_vertex_array;
    static unsigned char s_compiled_vertex_array;
    static unsigned char s_multitexture;
    static unsigned char s_texenvop;
    static unsigned char s_polygon_offset;
    static unsigned char s_compressed_textures;
    static unsigned char s_compressed_s3tc;
    static unsigned char s_compressed_etc2;
    static unsigned char s_depth_clamp;
    static unsigned char s_vertex_program;
    static unsigned char s_fragment_program;
    static unsigned char s_vertex_buffer_object;
    static unsigned char s_two_sided_stencil;
    static unsigned char s_separate_stencil;
    static unsigned char s_shader_objects;
    static unsigned char s_vertex_shader;
    static unsigned char s_fragment_shader;
    static unsigned char s_multisample;
    static unsigned char s_multisample_fbo;
    static unsigned char s_auto_mipmap;
    static unsigned char s_npot_texture;
    static unsigned char s_pixel_buffer_object;
    static unsigned char s_geometry_shader;
    static unsigned char s_draw_instanced;
    static unsigned char s_texture_3d;
    static unsigned char s_vertex_program_texture_lookup;
    static unsigned char s_float_textures;
    static unsigned char s_frame_buffer_object;
    static unsigned char s_displaylist;
    static unsigned char s_compare_func;
    static unsigned char s_advanced_pixel_storage;
    static unsigned char s_has_quad_and_poly;
    static unsigned char s_has_indexed_geometry;
    static unsigned char s_has_3d_texture;
    /// The core form of geometry shaders (see has_geometry_shader_core).
    static unsigned char s_geometry_shader_core;
    /// Never cleared by useEngine; nothing in the libraries sets it.
    static unsigned char s_remoteConnection;

private:
    /// The reset of step 3 of useEngine.
    static void resetCapabilities();
};

#endif
