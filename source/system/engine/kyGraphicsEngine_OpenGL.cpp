// The OpenGL graphics engine: activation on the default render context, the
// version and extension decisions, and the extension groups' entry points.
#include "kyGraphicsEngine_OpenGL.h"

#include "kyActiveRenderContext_OpenGL_Win32.h"
#include "kyError.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyOpenGL11Entries.h"
#include "kyProcessorCaps.h"
#include "kyRefPointer.h"
#include "kyStringParser.h"
#include "kyGraphicsLoader.h"
#include "platform/kyPlatformOpenGL11.h"

#include <cctype>
#include <initializer_list>
#include <string>

namespace {

// Brings up OpenGL on a default context and records what the driver can do in the static flags of
// kyGraphicsEngine. activate() creates the context, makes it current, fills the layer's function
// pointers and then runs applyCapabilities(), which reads the version and extension strings and
// looks up the entry points of each extension group. A flag backed by such a group is set only
// when the whole group was found, so callers test the flag before they use the group's pointers.
// The order inside applyCapabilities() counts, since later flags build on the version, the
// extension string and earlier flags.
typedef kyGraphicsEngine E;
typedef kyGraphicsAbstractionLayer L;

const kyMessageLevel KY_ENGINE_BANNER = KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL | KY_MESSAGE_NO_TRANSLATION;
const kyMessageLevel KY_ENGINE_REPORT = KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL;

const kyEnum KY_GL_VENDOR_NAME = 0x1F00;
const kyEnum KY_GL_RENDERER_NAME = 0x1F01;
const kyEnum KY_GL_VERSION_NAME = 0x1F02;
const kyEnum KY_GL_EXTENSIONS_NAME = 0x1F03;
const kyEnum KY_GL_MAX_TEXTURE_SIZE_NAME = 0x0D33;
const kyEnum KY_GL_MAX_TEXTURE_UNITS_NAME = 0x84E2;
const kyEnum KY_GL_SHADING_LANGUAGE_VERSION_NAME = 0x8B8C;
const kyEnum KY_GL_GENERATE_MIPMAP_HINT_NAME = 0x8192;
const kyEnum KY_GL_NICEST_MODE = 0x1102;

/// The engine banner, made once when the library is loaded.
const kyString s_openGLEngineBanner = kyString("Tolvane3D OpenGL engine version ") + kyString(KY_SYSTEM_VERSION_TEXT);

/// Active-texture selection without multitexture: one unit, nothing to select.
void kyOpenGLNoActiveTexture(kyEnum) {}

/// One entry point of a group: its name without "gl" and suffix, and the
/// layer slot that receives it.
struct kyOpenGLGroupEntry
{
    const char* name;
    // Points to the layer's own function pointer, seen as void* so that entries with different
    // signatures fit into one list.
    void** slot;
};

// One word gives both halves of the pair: ActiveTexture yields the text "ActiveTexture" and the
// address of L::imp_kyActiveTexture. A layer member without the matching name fails to compile.
#define KY_GROUP_ENTRY(name) kyOpenGLGroupEntry{#name, reinterpret_cast<void**>(&L::imp_ky##name)}

/// Looks every entry of a group up ("gl" + name + suffix), whether or not
/// an earlier one was found, and answers whether all were.
bool kyOpenGLLookupGroup(kyActiveRenderContext& context, const char* suffix,
                         std::initializer_list<kyOpenGLGroupEntry> entries)
{
    bool all = true;
    // With the suffix "ARB", the entry ActiveTexture is looked up as "glActiveTextureARB". The
    // slot is overwritten even when the lookup finds nothing, so after a false result some slots
    // of the group can be null and others set.
    for (const kyOpenGLGroupEntry& entry : entries) {
        const kyString name = kyString("gl") + kyString(entry.name) + kyString(suffix);
        *entry.slot = context.getProcAddress(name);
        if (!*entry.slot)
            all = false;
    }
    return all;
}

/// The vertex-attribute entries shared by the assembly programs and the
/// vertex shaders, in lookup order.
bool kyOpenGLLookupVertexAttributes(kyActiveRenderContext& context)
{
    // Called for vertex programs and again for vertex shaders, because a driver may offer either
    // extension without the other. Both calls ask for the same names and fill the same slots.
    return kyOpenGLLookupGroup(
        context, "ARB",
        {KY_GROUP_ENTRY(VertexAttrib1s),   KY_GROUP_ENTRY(VertexAttrib1f),   KY_GROUP_ENTRY(VertexAttrib1d),
         KY_GROUP_ENTRY(VertexAttrib2s),   KY_GROUP_ENTRY(VertexAttrib2f),   KY_GROUP_ENTRY(VertexAttrib2d),
         KY_GROUP_ENTRY(VertexAttrib3s),   KY_GROUP_ENTRY(VertexAttrib3f),   KY_GROUP_ENTRY(VertexAttrib3d),
         KY_GROUP_ENTRY(VertexAttrib4s),   KY_GROUP_ENTRY(VertexAttrib4f),   KY_GROUP_ENTRY(VertexAttrib4d),
         KY_GROUP_ENTRY(VertexAttrib4Nub), KY_GROUP_ENTRY(VertexAttrib1sv),  KY_GROUP_ENTRY(VertexAttrib1fv),
         KY_GROUP_ENTRY(VertexAttrib1dv),  KY_GROUP_ENTRY(VertexAttrib2sv),  KY_GROUP_ENTRY(VertexAttrib2fv),
         KY_GROUP_ENTRY(VertexAttrib2dv),  KY_GROUP_ENTRY(VertexAttrib3sv),  KY_GROUP_ENTRY(VertexAttrib3fv),
         KY_GROUP_ENTRY(VertexAttrib3dv),  KY_GROUP_ENTRY(VertexAttrib4bv),  KY_GROUP_ENTRY(VertexAttrib4sv),
         KY_GROUP_ENTRY(VertexAttrib4iv),  KY_GROUP_ENTRY(VertexAttrib4ubv), KY_GROUP_ENTRY(VertexAttrib4usv),
         KY_GROUP_ENTRY(VertexAttrib4uiv), KY_GROUP_ENTRY(VertexAttrib4fv),  KY_GROUP_ENTRY(VertexAttrib4dv),
         KY_GROUP_ENTRY(VertexAttrib4Nbv), KY_GROUP_ENTRY(VertexAttrib4Nsv), KY_GROUP_ENTRY(VertexAttrib4Niv),
         KY_GROUP_ENTRY(VertexAttrib4Nubv), KY_GROUP_ENTRY(VertexAttrib4Nusv), KY_GROUP_ENTRY(VertexAttrib4Nuiv)});
}

/// The first number of text after any run of other characters, as a 32-bit
/// float; 0 when there is none.
float kyOpenGLVersionNumber(const kyString& text)
{
    unsigned char matched = 0;
    // For "OpenGL ES 3.2" the leading text is skipped and the first part is "3.2".
    kyArray<kyString> parts = parse(kyString("%'^0-9'%*%n"), text, &matched, '.');
    if (parts.getSize() == 0)
        return 0.0f;
    // Narrowed to float because the callers compare with float constants: a version of 1.1 must
    // equal 1.1f to pass a ">= 1.1f" test.
    return static_cast<float>(parts[0].real('.'));
}

/// Whether word occurs in text as a word of its own (no letter or digit on
/// either side), without case.
bool kyOpenGLHasWord(const std::string& text, const char* word)
{
    std::string upper = text;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which plain char can give for bytes above 127.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the text is changed to upper case, so the word has to be given in upper case already.
    const std::string needle(word);
    // The search goes on one character after each hit, so a hit inside a longer word does not hide
    // a separate word later in the text.
    for (std::size_t at = upper.find(needle); at != std::string::npos; at = upper.find(needle, at + 1)) {
        const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(upper[at - 1]));
        const std::size_t end = at + needle.size();
        const bool after = end == upper.size() || !std::isalnum(static_cast<unsigned char>(upper[end]));
        // "ATI Technologies Inc." matches, with the start of the text before the word and a space
        // after it. In "Intel Corporation" the letters stand between R and O, so the hit is
        // refused.
        if (before && after)
            return true;
    }
    return false;
}

kyString kyOpenGLString(kyEnum name)
{
    // glGetString answers null on an error, such as a name the context does not know; callers then
    // get an empty string.
    const unsigned char* text = L::imp_kyGetString(name);
    return text ? kyString(reinterpret_cast<const char*>(text)) : kyString();
}

/// The engine's own flag test: a case-sensitive substring of the extensions.
bool kyOpenGLHas(const char* name)
{
    return E::s_ky_extensions.contains(kyString(name), 0, 1);
}

void kyOpenGLReport(unsigned char flag, const char* text)
{
    if (flag)
        kyMessage::message(KY_ENGINE_REPORT, text);
}

} // namespace

// Needs a current context and a filled layer, since it calls the driver from its first line on.
// Most group flags are set to 0 before their extension is tested, so a second activation does not
// keep a result from an earlier context.
void kyGraphicsEngine_OpenGL::applyCapabilities(kyActiveRenderContext& context)
{
    // Version, renderer, vendor, extensions, maximum texture size.
    const kyString version = kyOpenGLString(KY_GL_VERSION_NAME);
    // This number decides the version flags below and, together with the shading language version,
    // the core form of geometry shaders.
    s_ky_version = kyOpenGLVersionNumber(version);
    kyMessage::message(KY_ENGINE_REPORT, "OpenGL Graphics Engine Version:%s (det:%.1f)", version,
                       static_cast<double>(s_ky_version));
    s_renderer = kyOpenGLString(KY_GL_RENDERER_NAME);
    kyMessage::message(KY_ENGINE_REPORT, "OpenGL Graphics Engine Renderer:%s", s_renderer);
    const kyString vendor = kyOpenGLString(KY_GL_VENDOR_NAME);
    kyMessage::message(KY_ENGINE_REPORT, "OpenGL Graphics Engine Vendor:%s", vendor);
    // NVIDIA first and ATI only as a word of its own: "NVIDIA Corporation"
    // holds "ati" inside "Corporation".
    const std::string vendorText(vendor.getString());
    // The first match wins, and a vendor that matches none of the names leaves s_engineVendor as
    // it was. The word test also keeps "Intel Corporation" from being taken for ATI before the
    // INTEL test is reached.
    if (vendor.contains(kyString("NVIDIA"), 0, 0))
        s_engineVendor = KY_ENGINE_VENDOR_NVIDIA;
    else if (kyOpenGLHasWord(vendorText, "ATI"))
        s_engineVendor = KY_ENGINE_VENDOR_ATI;
    else if (vendor.contains(kyString("MATROX"), 0, 0))
        s_engineVendor = KY_ENGINE_VENDOR_MATROX;
    else if (vendor.contains(kyString("INTEL"), 0, 0))
        s_engineVendor = KY_ENGINE_VENDOR_INTEL;
    else if (vendor.contains(kyString("MESA"), 0, 0))
        s_engineVendor = KY_ENGINE_VENDOR_MESA;
    else if (vendor.contains(kyString("APPLE"), 0, 0))
        s_engineVendor = KY_ENGINE_VENDOR_APPLE;
    // Assigned, not appended, so names from an earlier context are dropped before the platform's
    // are added further down.
    s_ky_extensions = kyOpenGLString(KY_GL_EXTENSIONS_NAME);
    // Starts from the present value, so the old limit survives if the query fails and writes
    // nothing.
    int maxTextureSize = s_maxtexturesize;
    L::imp_kyGetIntegerv(KY_GL_MAX_TEXTURE_SIZE_NAME, &maxTextureSize);
    s_maxtexturesize = maxTextureSize;

    // The unconditional and the version flags (thresholds as 32-bit floats).
    const float v = s_ky_version;
    s_advanced_pixel_storage = 1;
    s_has_indexed_geometry = 1;
    s_has_quad_and_poly = 1;
    // Client-side vertex arrays need version 1.1 and are also turned off for a remote connection.
    s_vertex_array = (v >= 1.1f && !s_remoteConnection) ? 1 : 0;
    s_polygon_offset = v >= 1.1f ? 1 : 0;
    // The entry is replaced only when the version allows it; below 1.1 the pointer from the loader
    // stays.
    if (s_polygon_offset)
        L::imp_kyPolygonOffset = reinterpret_cast<void (*)(float, float)>(kyPlatformOpenGLPolygonOffset());
    // Decided by version alone. s_texture_3d further down is a separate flag that depends on the
    // extension and its entry points, so the two can differ.
    s_has_3d_texture = v >= 1.2f ? 1 : 0;
    s_compare_func = v >= 1.4f ? 1 : 0;
    s_compressed_etc2 = v >= 4.3f ? 1 : 0;

    // The platform's extensions follow the library's directly.
    s_ky_extensions = s_ky_extensions + context.getExtensionString();

    s_depth_clamp = kyOpenGLHas("GL_NV_depth_clamp");
    kyOpenGLReport(s_depth_clamp, "OpenGL: Depth Clamping feature enabled");

    s_two_sided_stencil = 0;
    // The face selection comes from the first extension, but the flag also asks for the wrapping
    // stencil operations of the second. The entry is looked up only when both are named.
    if (kyOpenGLHas("GL_EXT_stencil_two_side") && kyOpenGLHas("GL_EXT_stencil_wrap"))
        s_two_sided_stencil = kyOpenGLLookupGroup(context, "EXT", {KY_GROUP_ENTRY(ActiveStencilFace)});
    kyOpenGLReport(s_two_sided_stencil, "OpenGL: Two sided stencil enabled");

    s_separate_stencil = 0;
    if (kyOpenGLHas("GL_ATI_separate_stencil") && kyOpenGLHas("GL_EXT_stencil_wrap"))
        s_separate_stencil = kyOpenGLLookupGroup(
            context, "ATI", {KY_GROUP_ENTRY(StencilOpSeparate), KY_GROUP_ENTRY(StencilFuncSeparate)});
    kyOpenGLReport(s_separate_stencil, "OpenGL: Separate Stencil enabled");

    s_texture_3d = 0;
    if (kyOpenGLHas("GL_EXT_texture3D"))
        s_texture_3d =
            kyOpenGLLookupGroup(context, "EXT", {KY_GROUP_ENTRY(TexImage3D), KY_GROUP_ENTRY(TexSubImage3D)});
    kyOpenGLReport(s_texture_3d, "OpenGL: Texture3D enabled");

    s_multitexture = 0;
    if (kyOpenGLHas("GL_ARB_multitexture")) {
        // Seeded with the present count, so a failed query leaves that count in place.
        int units = static_cast<int>(s_numberOfTextureUnits);
        L::imp_kyGetIntegerv(KY_GL_MAX_TEXTURE_UNITS_NAME, &units);
        s_numberOfTextureUnits = static_cast<unsigned int>(units);
        s_multitexture = kyOpenGLLookupGroup(
            context, "ARB", {KY_GROUP_ENTRY(ClientActiveTexture), KY_GROUP_ENTRY(ActiveTexture)});
    }
    // The flag is tested again here because the extension can be named while an entry is missing.
    // The lookup may then have left a null slot and the count may hold the driver's number, so
    // both are put back to the one-unit state.
    if (s_multitexture) {
        kyMessage::message(KY_ENGINE_REPORT, "OpenGL: Multitexture enabled with %ld texture units",
                           static_cast<long>(s_numberOfTextureUnits));
    } else {
        s_numberOfTextureUnits = 1;
        L::imp_kyClientActiveTexture = &kyOpenGLNoActiveTexture;
        L::imp_kyActiveTexture = &kyOpenGLNoActiveTexture;
    }

    s_auto_mipmap = kyOpenGLHas("GL_SGIS_generate_mipmap");
    if (s_auto_mipmap) {
        // The hint is given only when the extension is there, as its name is otherwise unknown to
        // the driver and would raise a GL error.
        L::imp_kyHint(KY_GL_GENERATE_MIPMAP_HINT_NAME, KY_GL_NICEST_MODE);
        kyOpenGLReport(1, "OpenGL: Generate Mipmap enabled");
    }
    s_multisample = kyOpenGLHas("GL_ARB_multisample");
    kyOpenGLReport(s_multisample, "OpenGL: Multisample enabled");

    // Needs its own entry points, unlike s_multisample above, which rests on the extension name
    // alone.
    s_multisample_fbo = 0;
    if (kyOpenGLHas("GL_EXT_framebuffer_multisample"))
        s_multisample_fbo = kyOpenGLLookupGroup(
            context, "EXT", {KY_GROUP_ENTRY(RenderbufferStorageMultisample), KY_GROUP_ENTRY(BlitFramebuffer)});
    kyOpenGLReport(s_multisample_fbo, "OpenGL: FB Multisample enabled");

    s_npot_texture = kyOpenGLHas("GL_ARB_texture_non_power_of_two");
    kyOpenGLReport(s_npot_texture, "OpenGL: NPOT enabled");
    s_pixel_buffer_object = kyOpenGLHas("GL_ARB_pixel_buffer_object");
    kyOpenGLReport(s_pixel_buffer_object, "OpenGL: PBO enabled");
    s_float_textures = kyOpenGLHas("GL_ARB_texture_float");
    kyOpenGLReport(s_float_textures, "OpenGL: Float Texture enabled");

    s_vertex_program = 0;
    if (kyOpenGLHas("GL_ARB_vertex_program")) {
        // Both lookups are stored before they are combined. Written as one && expression, a
        // missing attribute entry would skip the second lookup and leave its slots untouched.
        const bool attributes = kyOpenGLLookupVertexAttributes(context);
        const bool programs = kyOpenGLLookupGroup(
            context, "ARB",
            {KY_GROUP_ENTRY(VertexAttribPointer), KY_GROUP_ENTRY(EnableVertexAttribArray),
             KY_GROUP_ENTRY(DisableVertexAttribArray), KY_GROUP_ENTRY(ProgramString), KY_GROUP_ENTRY(BindProgram),
             KY_GROUP_ENTRY(DeletePrograms), KY_GROUP_ENTRY(GenPrograms), KY_GROUP_ENTRY(ProgramEnvParameter4d),
             KY_GROUP_ENTRY(ProgramEnvParameter4dv), KY_GROUP_ENTRY(ProgramEnvParameter4f),
             KY_GROUP_ENTRY(ProgramEnvParameter4fv), KY_GROUP_ENTRY(ProgramLocalParameter4d),
             KY_GROUP_ENTRY(ProgramLocalParameter4dv), KY_GROUP_ENTRY(ProgramLocalParameter4f),
             KY_GROUP_ENTRY(ProgramLocalParameter4fv), KY_GROUP_ENTRY(GetProgramEnvParameterdv),
             KY_GROUP_ENTRY(GetProgramEnvParameterfv), KY_GROUP_ENTRY(GetProgramLocalParameterdv),
             KY_GROUP_ENTRY(GetProgramLocalParameterfv), KY_GROUP_ENTRY(GetProgramiv),
             KY_GROUP_ENTRY(GetProgramString), KY_GROUP_ENTRY(GetVertexAttribdv), KY_GROUP_ENTRY(GetVertexAttribfv),
             KY_GROUP_ENTRY(GetVertexAttribiv), KY_GROUP_ENTRY(GetVertexAttribPointerv), KY_GROUP_ENTRY(IsProgram)});
        s_vertex_program = attributes && programs;
    }
    kyOpenGLReport(s_vertex_program, "OpenGL: Vertex Programs enabled");
    // Fragment programs have no lookup of their own: they use the program entries found for vertex
    // programs, so the flag cannot be set without s_vertex_program.
    s_fragment_program = kyOpenGLHas("GL_ARB_fragment_program") && s_vertex_program;
    kyOpenGLReport(s_fragment_program, "OpenGL: Fragment Programs enabled");

    // Shading language: the version string when its query raises no error,
    // else 1.0.
    s_shader_version = 0.0f;
    s_vertex_program_texture_lookup = 0;
    if (kyOpenGLHas("GL_ARB_shading_language_100")) {
        s_shader_version = 1.0f;
        // Errors left by earlier calls are cleared first, since glGetError reports them one at a
        // time and an old one would be blamed on the version query below.
        while (L::imp_kyGetError() != 0) {
        }
        const kyString text = kyOpenGLString(KY_GL_SHADING_LANGUAGE_VERSION_NAME);
        // Without an error the parsed number replaces the 1.0 set above: "1.30" becomes 1.3f and
        // passes the next test. With an error, 1.0 stays and the texture lookup flag is left at 0.
        if (L::imp_kyGetError() == 0)
            s_shader_version = static_cast<float>(text.real('.'));
        if (s_shader_version >= 1.3f)
            s_vertex_program_texture_lookup = 1;
    }
    // A second way to the same flag: this extension grants texture lookup in vertex programs even
    // when the shading language is older than 1.3 or absent.
    if (kyOpenGLHas("GL_NV_vertex_program3")) {
        s_vertex_program_texture_lookup = 1;
        kyOpenGLReport(1, "OpenGL: Vertex Program Texture Lookup enabled");
    }

    s_vertex_shader = 0;
    if (kyOpenGLHas("GL_ARB_vertex_shader")) {
        const bool attributes = kyOpenGLLookupVertexAttributes(context);
        const bool shaders = kyOpenGLLookupGroup(
            context, "ARB",
            {KY_GROUP_ENTRY(VertexAttribPointer), KY_GROUP_ENTRY(EnableVertexAttribArray),
             KY_GROUP_ENTRY(DisableVertexAttribArray), KY_GROUP_ENTRY(GetVertexAttribdv),
             KY_GROUP_ENTRY(GetVertexAttribfv), KY_GROUP_ENTRY(GetVertexAttribiv),
             KY_GROUP_ENTRY(GetVertexAttribPointerv), KY_GROUP_ENTRY(BindAttribLocation),
             KY_GROUP_ENTRY(GetActiveAttrib), KY_GROUP_ENTRY(GetAttribLocation)});
        // The language version must be known by now. It is 0 when GL_ARB_shading_language_100 is
        // not named, and then vertex shaders stay off even if every entry was found.
        s_vertex_shader = attributes && shaders && s_shader_version > 0.0f;
    }
    kyOpenGLReport(s_vertex_shader, "OpenGL: Vertex Shaders enabled");
    // No entries are looked up for fragment shaders; the flag follows the extension name and
    // s_vertex_shader, so that one has to be decided first.
    s_fragment_shader = kyOpenGLHas("GL_ARB_fragment_shader") && s_vertex_shader;
    kyOpenGLReport(s_fragment_shader, "OpenGL: Fragment Shaders enabled");

    s_shader_objects = 0;
    if (kyOpenGLHas("GL_ARB_shader_objects")) {
        const bool all = kyOpenGLLookupGroup(
            context, "ARB",
            {KY_GROUP_ENTRY(DeleteObject), KY_GROUP_ENTRY(GetHandle), KY_GROUP_ENTRY(DetachObject),
             KY_GROUP_ENTRY(CreateShaderObject), KY_GROUP_ENTRY(ShaderSource), KY_GROUP_ENTRY(CompileShader),
             KY_GROUP_ENTRY(CreateProgramObject), KY_GROUP_ENTRY(AttachObject), KY_GROUP_ENTRY(LinkProgram),
             KY_GROUP_ENTRY(UseProgramObject), KY_GROUP_ENTRY(ValidateProgram), KY_GROUP_ENTRY(Uniform1f),
             KY_GROUP_ENTRY(Uniform2f), KY_GROUP_ENTRY(Uniform3f), KY_GROUP_ENTRY(Uniform4f),
             KY_GROUP_ENTRY(Uniform1i), KY_GROUP_ENTRY(Uniform2i), KY_GROUP_ENTRY(Uniform3i),
             KY_GROUP_ENTRY(Uniform4i), KY_GROUP_ENTRY(Uniform1fv), KY_GROUP_ENTRY(Uniform2fv),
             KY_GROUP_ENTRY(Uniform3fv), KY_GROUP_ENTRY(Uniform4fv), KY_GROUP_ENTRY(Uniform1iv),
             KY_GROUP_ENTRY(Uniform2iv), KY_GROUP_ENTRY(Uniform3iv), KY_GROUP_ENTRY(Uniform4iv),
             KY_GROUP_ENTRY(UniformMatrix2fv), KY_GROUP_ENTRY(UniformMatrix3fv), KY_GROUP_ENTRY(UniformMatrix4fv),
             KY_GROUP_ENTRY(GetObjectParameterfv), KY_GROUP_ENTRY(GetObjectParameteriv),
             KY_GROUP_ENTRY(GetInfoLog), KY_GROUP_ENTRY(GetAttachedObjects), KY_GROUP_ENTRY(GetUniformLocation),
             KY_GROUP_ENTRY(GetActiveUniform), KY_GROUP_ENTRY(GetUniformfv), KY_GROUP_ENTRY(GetUniformiv),
             KY_GROUP_ENTRY(GetShaderSource)});
        // Like the vertex shaders, this needs the full group and a language version above 0.
        s_shader_objects = all && s_shader_version > 0.0f;
    }
    if (s_shader_objects)
        kyMessage::message(KY_ENGINE_REPORT, "OpenGL: Shader Language enabled (ver:%.2f)",
                           static_cast<double>(s_shader_version));

    s_vertex_buffer_object = 0;
    if (kyOpenGLHas("GL_ARB_vertex_buffer_object")) {
        s_vertex_buffer_object = kyOpenGLLookupGroup(
            context, "ARB",
            {KY_GROUP_ENTRY(BindBuffer), KY_GROUP_ENTRY(DeleteBuffers), KY_GROUP_ENTRY(GenBuffers),
             KY_GROUP_ENTRY(IsBuffer), KY_GROUP_ENTRY(BufferData), KY_GROUP_ENTRY(BufferSubData),
             KY_GROUP_ENTRY(GetBufferSubData), KY_GROUP_ENTRY(MapBuffer), KY_GROUP_ENTRY(UnmapBuffer),
             KY_GROUP_ENTRY(GetBufferParameteriv), KY_GROUP_ENTRY(GetBufferPointerv)});
        // The driver's sizes and offsets are pointer-sized, the layer's
        // 32-bit: the loader's adapters widen them.
        kyPlatformAdaptBufferEntries(reinterpret_cast<void*>(L::imp_kyBufferData),
                                     reinterpret_cast<void*>(L::imp_kyBufferSubData),
                                     reinterpret_cast<void*>(L::imp_kyGetBufferSubData));
    }
    kyOpenGLReport(s_vertex_buffer_object, "OpenGL: Vertex Buffer Object enabled");

    s_geometry_shader = 0;
    s_geometry_shader_core = 0;
    if (kyOpenGLHas("GL_EXT_geometry_shader4"))
        s_geometry_shader = kyOpenGLLookupGroup(
            context, "EXT",
            {KY_GROUP_ENTRY(ProgramParameteri), KY_GROUP_ENTRY(FramebufferTexture),
             KY_GROUP_ENTRY(FramebufferTextureLayer), KY_GROUP_ENTRY(FramebufferTextureFace)});
    kyOpenGLReport(s_geometry_shader, "OpenGL: Geometry Shader enabled");
    // Version 3.2 with language 1.50 has geometry shaders in the core form
    // (their settings are layout qualifiers of the script) without the
    // extension.
    if (!s_geometry_shader && v >= 3.2f && s_shader_version >= 1.5f) {
        s_geometry_shader = 1;
        s_geometry_shader_core = 1;
    }

    s_draw_instanced = 0;
    if (kyOpenGLHas("GL_EXT_draw_instanced"))
        s_draw_instanced = kyOpenGLLookupGroup(
            context, "EXT", {KY_GROUP_ENTRY(DrawArraysInstanced), KY_GROUP_ENTRY(DrawElementsInstanced)});
    kyOpenGLReport(s_draw_instanced, "OpenGL: Draw Instanced enabled");

    s_frame_buffer_object = 0;
    if (kyOpenGLHas("GL_EXT_framebuffer_object"))
        s_frame_buffer_object = kyOpenGLLookupGroup(
            context, "EXT",
            {KY_GROUP_ENTRY(IsRenderbuffer), KY_GROUP_ENTRY(BindRenderbuffer), KY_GROUP_ENTRY(DeleteRenderbuffers),
             KY_GROUP_ENTRY(GenRenderbuffers), KY_GROUP_ENTRY(RenderbufferStorage),
             KY_GROUP_ENTRY(GetRenderbufferParameteriv), KY_GROUP_ENTRY(IsFramebuffer),
             KY_GROUP_ENTRY(BindFramebuffer), KY_GROUP_ENTRY(DeleteFramebuffers), KY_GROUP_ENTRY(GenFramebuffers),
             KY_GROUP_ENTRY(CheckFramebufferStatus), KY_GROUP_ENTRY(FramebufferTexture1D),
             KY_GROUP_ENTRY(FramebufferTexture2D), KY_GROUP_ENTRY(FramebufferTexture3D),
             KY_GROUP_ENTRY(FramebufferRenderbuffer), KY_GROUP_ENTRY(GetFramebufferAttachmentParameteriv),
             KY_GROUP_ENTRY(GenerateMipmap)});
    kyOpenGLReport(s_frame_buffer_object, "OpenGL: FrameBuffer Object enabled");

    s_compiled_vertex_array = 0;
    if (kyOpenGLHas("GL_EXT_compiled_vertex_array"))
        s_compiled_vertex_array =
            kyOpenGLLookupGroup(context, "EXT", {KY_GROUP_ENTRY(LockArrays), KY_GROUP_ENTRY(UnlockArrays)});
    kyOpenGLReport(s_compiled_vertex_array, "OpenGL: Compiled Vertex Array enabled");

    bool rangeElements = false;
    if (kyOpenGLHas("GL_EXT_draw_range_elements"))
        rangeElements = kyOpenGLLookupGroup(context, "EXT", {KY_GROUP_ENTRY(DrawRangeElements)});
    // This group sets no flag. Instead the slot is always filled, with the driver's entry or with
    // the fallback, so callers need no test. The fallback also covers an extension that is named
    // but whose entry was not found.
    if (rangeElements)
        kyOpenGLReport(1, "OpenGL: Draw Range Elements enabled");
    else
        L::imp_kyDrawRangeElements = &kyDrawRangeElementsFallback;

    s_compressed_textures = 0;
    if (kyOpenGLHas("GL_ARB_texture_compression"))
        s_compressed_textures = kyOpenGLLookupGroup(
            context, "ARB",
            {KY_GROUP_ENTRY(CompressedTexImage1D), KY_GROUP_ENTRY(CompressedTexSubImage1D),
             KY_GROUP_ENTRY(CompressedTexImage2D), KY_GROUP_ENTRY(CompressedTexSubImage2D),
             KY_GROUP_ENTRY(CompressedTexImage3D), KY_GROUP_ENTRY(CompressedTexSubImage3D)});
    kyOpenGLReport(s_compressed_textures, "OpenGL: Texture Compression enabled");
    // Tested apart from s_compressed_textures: this flag says only that the S3TC formats are
    // named, not that the upload entries above were found.
    s_compressed_s3tc = kyOpenGLHas("GL_EXT_texture_compression_s3tc");
}

kyActiveRenderContext* kyGraphicsEngine_OpenGL::createFactory()
{
    return new kyActiveRenderContext_OpenGL_Win32;
}

// Failures here end in fatal errors, not in messages as with the audio engine. The context is
// current only during this call and is released again at its end, so later users make their own
// context current.
void kyGraphicsEngine_OpenGL::activate()
{
    // The factory must be installed before the next statement, which creates a context through it.
    kyActiveRenderContext::installFactory(createFactory());
    kyRefPointer<kyActiveRenderContext> context(
        kyActiveRenderContext::createActiveRenderContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!context)
        kyExceptionThrows::kyThrowFatal("No platform implementation for OpenGL");
    // A failure here comes before the release guard exists, so releaseCurrent() is not called for
    // a context that never became current.
    if (!context->makeCurrent())
        kyExceptionThrows::kyThrowFatal("Failed to initialize OpenGL Context");
    // From here on the context is current: every way out releases it.
    struct kyReleaseOnExit
    {
        kyActiveRenderContext& context;
        // The guard is declared after the reference to the context and is therefore destroyed
        // before it, so the context still exists when it is released.
        ~kyReleaseOnExit() { context.releaseCurrent(); }
    } release{*context};
    if (!context->initPlatformExtensions())
        kyExceptionThrows::kyThrowFatal("Failed to initialize OpenGL Engine");
    // Display lists are on unless the user key says otherwise. The value is read before the loader
    // runs and put back after it.
    s_displaylist =
        kyKeyDatabase::getDefaultUserKey(kyString("TOLVANE_DISPLAYLIST"), kyString("Yes")).yesNo() ? 1 : 0;

    // The graph's loader fills every entry from the current context (with
    // its buffer-size adapters); the vendor it guesses is not the engine's.
    const kyEngineVendor vendor = s_engineVendor;
    const unsigned char displaylist = s_displaylist;
    kyString failure;
    if (!kyPlatformLoadGraphics(failure))
        kyExceptionThrows::kyThrowFatal("Failed to initialize OpenGL Engine");
    s_engineVendor = vendor;
    s_displaylist = displaylist;
    // Comes after the loader has filled the entries and before applyCapabilities(), which already
    // calls the driver through the layer.
    kyInstallOpenGL11Entries();

    kyMessage::message(KY_ENGINE_BANNER, s_openGLEngineBanner.getString());
    if (GetCPUCaps(KY_CPU_HAS_3DNOW))
        kyMessage::message(KY_ENGINE_REPORT, "Tolvane3D 3DNow support enabled");
    if (GetCPUCaps(KY_CPU_HAS_SSE))
        kyMessage::message(KY_ENGINE_REPORT, "Tolvane3D SSE support enabled");

    applyCapabilities(*context);
    // Done last, so an activation that throws earlier leaves the previous current engine in place.
    s_currentEngine = this;
}

namespace {
kyGraphicsEngine_OpenGL* s_openGLEngine = nullptr;
}

void kyCreateOpenGLEngine()
{
    if (s_openGLEngine)
        return;
    s_openGLEngine = new kyGraphicsEngine_OpenGL;
    // Slot 2 and s_openGLEngine hold the same object. The early return above keeps a repeated call
    // from replacing, and so losing, an engine that already exists.
    kyGraphicsEngine::s_engine[2] = s_openGLEngine;
}

void kyDestroyOpenGLEngine()
{
    if (!s_openGLEngine)
        return;
    kyGraphicsEngine_OpenGL* engine = s_openGLEngine;
    s_openGLEngine = nullptr;
    // The slot is cleared only if it still holds this engine, so an engine entered there by other
    // code stays. Both pointers are cleared before the delete, and a second call finds
    // s_openGLEngine null and returns.
    if (kyGraphicsEngine::s_engine[2] == engine)
        kyGraphicsEngine::s_engine[2] = nullptr;
    delete engine;
}

kyGraphicsEngine_OpenGL* kyGetOpenGLEngine()
{
    return s_openGLEngine;
}
