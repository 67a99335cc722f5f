// The OpenGL loader on EGL: every entry of kyGraphicsAbstractionLayer through
// eglGetProcAddress (EGL 1.5 hands out core functions too), the capability
// data from the version and extension strings of the current context.
#include "platform/kyPlatformGraphics.h"
#include "platform/kyPlatformEgl.h"

#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyKeyDatabase.h"

#include "implementation/kyGraphicsConstants.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Gates of the entry families, read by callers before they call an entry.
unsigned char kyGateVertexProgram() { return kyGraphicsEngine::s_vertex_program; }
// Non-zero when either extension behind the generic vertex attributes is usable, because
// GL_ARB_vertex_program and GL_ARB_vertex_shader both define these entries. It pairs with the
// KY_ENTRY_EXTENSION_ANY rows of the table, which load on one or the other.
unsigned char kyGateVertexAttributes()
{
    // kyPlatformLoadGraphics stores 0 or 1 in both flags, so the bitwise OR is 0 or 1 as well:
    // shaders without vertex programs give 0 | 1 = 1.
    return kyGraphicsEngine::s_vertex_program | kyGraphicsEngine::s_vertex_shader;
}
// The flag behind this gate needs a shading language version above 0 besides
// GL_ARB_shader_objects, while the pointers load on the extension alone. The gate can therefore be
// 0 although the slots are filled, so a non-null slot is no substitute for asking the gate.
unsigned char kyGateShaderObjects() { return kyGraphicsEngine::s_shader_objects; }
unsigned char kyGateVertexShader() { return kyGraphicsEngine::s_vertex_shader; }
// The same flag decides in kyPlatformLoadGraphics whether the widening adapters are put over the
// three buffer data entries, so a non-zero gate after a load also means that the adapters have
// been installed.
unsigned char kyGateBufferObject() { return kyGraphicsEngine::s_vertex_buffer_object; }
unsigned char kyGateFrameBufferObject() { return kyGraphicsEngine::s_frame_buffer_object; }
// Covers multisample storage and the framebuffer blit together: the table hangs both entries on
// GL_EXT_framebuffer_multisample, the extension this flag is set from.
unsigned char kyGateMultisampleFbo() { return kyGraphicsEngine::s_multisample_fbo; }
// The EXT entries only: the core form of geometry shaders has none of them.
unsigned char kyGateGeometryShader()
{
    // With the core form the loader sets both flags, so this gives 1 && !1 = 0 and callers stay
    // away from the EXT entries; with GL_EXT_geometry_shader4 on a first load it gives 1 && !0 =
    // 1.
    return kyGraphicsEngine::s_geometry_shader && !kyGraphicsEngine::s_geometry_shader_core;
}
unsigned char kyGateDrawInstanced() { return kyGraphicsEngine::s_draw_instanced; }
// This and the next gate stand for two different ways to treat front and back faces apart. Their
// flags are set from different extensions, but both also require GL_EXT_stencil_wrap, just as
// their table rows name it as second extension.
unsigned char kyGateSeparateStencil() { return kyGraphicsEngine::s_separate_stencil; }
unsigned char kyGateTwoSidedStencil() { return kyGraphicsEngine::s_two_sided_stencil; }
// Two sources can supply 3D textures: version 1.2 or later, where they are core, and
// GL_EXT_texture3D. The loader picks the function name to match, so callers need one answer for
// both cases.
unsigned char kyGate3DTexture() { return kyGraphicsEngine::s_has_3d_texture | kyGraphicsEngine::s_texture_3d; }
unsigned char kyGateCompressedTextures() { return kyGraphicsEngine::s_compressed_textures; }
// When this is 0 the two texture unit entries still point to a function, kyNoActiveTexture, so a
// call made without asking the gate does nothing.
unsigned char kyGateMultitexture() { return kyGraphicsEngine::s_multitexture; }
unsigned char kyGateCompiledVertexArray() { return kyGraphicsEngine::s_compiled_vertex_array; }
// The one gate on a KY_ENTRY_CORE row: the pointer is looked up whatever the version, and the gate
// is what tells callers that the version is at least 1.1.
unsigned char kyGatePolygonOffset() { return kyGraphicsEngine::s_polygon_offset; }

// Pastes the entry name onto imp_ky and takes the address of that static pointer, so Flush gives
// the address of kyGraphicsAbstractionLayer::imp_kyFlush. Viewing it as void** lets one loop fill
// slots of many function types; this relies on function and data pointers having the same size and
// form, as POSIX requires for dlsym.
#define KY_GRAPHICS_SLOT(name) reinterpret_cast<void**>(&kyGraphicsAbstractionLayer::imp_ky##name)

// Drives both loading passes of kyPlatformLoadGraphics. A row holds the name without its gl
// prefix, the slot to fill, the suffix for the extension form, one or two extensions, the kind
// that says how to combine these, and the gate callers ask. Gates are functions and not values
// because the table is fixed before a context has been examined; they read the flags when called.
// A second extension means "both needed" under KY_ENTRY_EXTENSION but "either will do" under
// KY_ENTRY_EXTENSION_ANY, so the kind must be chosen with care when a row is added.
const kyGraphicsEntry s_graphicsEntries[] = {
    {"VertexAttrib4Nuiv", KY_GRAPHICS_SLOT(VertexAttrib4Nuiv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttribPointer", KY_GRAPHICS_SLOT(VertexAttribPointer), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"EnableVertexAttribArray", KY_GRAPHICS_SLOT(EnableVertexAttribArray), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"DisableVertexAttribArray", KY_GRAPHICS_SLOT(DisableVertexAttribArray), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"ProgramString", KY_GRAPHICS_SLOT(ProgramString), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"BindProgram", KY_GRAPHICS_SLOT(BindProgram), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"DeletePrograms", KY_GRAPHICS_SLOT(DeletePrograms), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"GenPrograms", KY_GRAPHICS_SLOT(GenPrograms), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"ProgramEnvParameter4d", KY_GRAPHICS_SLOT(ProgramEnvParameter4d), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"ProgramEnvParameter4dv", KY_GRAPHICS_SLOT(ProgramEnvParameter4dv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"ProgramEnvParameter4f", KY_GRAPHICS_SLOT(ProgramEnvParameter4f), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"ProgramEnvParameter4fv", KY_GRAPHICS_SLOT(ProgramEnvParameter4fv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"ProgramLocalParameter4d", KY_GRAPHICS_SLOT(ProgramLocalParameter4d), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"ProgramLocalParameter4dv", KY_GRAPHICS_SLOT(ProgramLocalParameter4dv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"ProgramLocalParameter4f", KY_GRAPHICS_SLOT(ProgramLocalParameter4f), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"ProgramLocalParameter4fv", KY_GRAPHICS_SLOT(ProgramLocalParameter4fv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"GetProgramEnvParameterdv", KY_GRAPHICS_SLOT(GetProgramEnvParameterdv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"GetProgramEnvParameterfv", KY_GRAPHICS_SLOT(GetProgramEnvParameterfv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"GetProgramLocalParameterdv", KY_GRAPHICS_SLOT(GetProgramLocalParameterdv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"GetProgramLocalParameterfv", KY_GRAPHICS_SLOT(GetProgramLocalParameterfv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"GetProgramiv", KY_GRAPHICS_SLOT(GetProgramiv), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"GetProgramString", KY_GRAPHICS_SLOT(GetProgramString), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"GetVertexAttribdv", KY_GRAPHICS_SLOT(GetVertexAttribdv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"GetVertexAttribfv", KY_GRAPHICS_SLOT(GetVertexAttribfv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"GetVertexAttribiv", KY_GRAPHICS_SLOT(GetVertexAttribiv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"GetVertexAttribPointerv", KY_GRAPHICS_SLOT(GetVertexAttribPointerv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"IsProgram", KY_GRAPHICS_SLOT(IsProgram), "ARB", "GL_ARB_vertex_program", nullptr, KY_ENTRY_EXTENSION, kyGateVertexProgram},
    {"BindAttribLocation", KY_GRAPHICS_SLOT(BindAttribLocation), "ARB", "GL_ARB_vertex_shader", nullptr, KY_ENTRY_EXTENSION, kyGateVertexShader},
    {"GetActiveAttrib", KY_GRAPHICS_SLOT(GetActiveAttrib), "ARB", "GL_ARB_vertex_shader", nullptr, KY_ENTRY_EXTENSION, kyGateVertexShader},
    {"GetAttribLocation", KY_GRAPHICS_SLOT(GetAttribLocation), "ARB", "GL_ARB_vertex_shader", nullptr, KY_ENTRY_EXTENSION, kyGateVertexShader},
    {"DeleteObject", KY_GRAPHICS_SLOT(DeleteObject), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetHandle", KY_GRAPHICS_SLOT(GetHandle), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"DetachObject", KY_GRAPHICS_SLOT(DetachObject), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"CreateShaderObject", KY_GRAPHICS_SLOT(CreateShaderObject), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"ShaderSource", KY_GRAPHICS_SLOT(ShaderSource), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"CompileShader", KY_GRAPHICS_SLOT(CompileShader), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"CreateProgramObject", KY_GRAPHICS_SLOT(CreateProgramObject), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"AttachObject", KY_GRAPHICS_SLOT(AttachObject), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"LinkProgram", KY_GRAPHICS_SLOT(LinkProgram), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"UseProgramObject", KY_GRAPHICS_SLOT(UseProgramObject), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"ValidateProgram", KY_GRAPHICS_SLOT(ValidateProgram), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform1f", KY_GRAPHICS_SLOT(Uniform1f), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform2f", KY_GRAPHICS_SLOT(Uniform2f), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform3f", KY_GRAPHICS_SLOT(Uniform3f), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform4f", KY_GRAPHICS_SLOT(Uniform4f), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform1i", KY_GRAPHICS_SLOT(Uniform1i), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform2i", KY_GRAPHICS_SLOT(Uniform2i), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform3i", KY_GRAPHICS_SLOT(Uniform3i), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform4i", KY_GRAPHICS_SLOT(Uniform4i), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform1fv", KY_GRAPHICS_SLOT(Uniform1fv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform2fv", KY_GRAPHICS_SLOT(Uniform2fv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform3fv", KY_GRAPHICS_SLOT(Uniform3fv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform4fv", KY_GRAPHICS_SLOT(Uniform4fv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform1iv", KY_GRAPHICS_SLOT(Uniform1iv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform2iv", KY_GRAPHICS_SLOT(Uniform2iv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform3iv", KY_GRAPHICS_SLOT(Uniform3iv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"Uniform4iv", KY_GRAPHICS_SLOT(Uniform4iv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"UniformMatrix2fv", KY_GRAPHICS_SLOT(UniformMatrix2fv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"UniformMatrix3fv", KY_GRAPHICS_SLOT(UniformMatrix3fv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"UniformMatrix4fv", KY_GRAPHICS_SLOT(UniformMatrix4fv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetObjectParameterfv", KY_GRAPHICS_SLOT(GetObjectParameterfv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetObjectParameteriv", KY_GRAPHICS_SLOT(GetObjectParameteriv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetInfoLog", KY_GRAPHICS_SLOT(GetInfoLog), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetAttachedObjects", KY_GRAPHICS_SLOT(GetAttachedObjects), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetUniformLocation", KY_GRAPHICS_SLOT(GetUniformLocation), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetActiveUniform", KY_GRAPHICS_SLOT(GetActiveUniform), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetUniformfv", KY_GRAPHICS_SLOT(GetUniformfv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetUniformiv", KY_GRAPHICS_SLOT(GetUniformiv), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"GetShaderSource", KY_GRAPHICS_SLOT(GetShaderSource), "ARB", "GL_ARB_shader_objects", nullptr, KY_ENTRY_EXTENSION, kyGateShaderObjects},
    {"BindBuffer", KY_GRAPHICS_SLOT(BindBuffer), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"DeleteBuffers", KY_GRAPHICS_SLOT(DeleteBuffers), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"GenBuffers", KY_GRAPHICS_SLOT(GenBuffers), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"IsBuffer", KY_GRAPHICS_SLOT(IsBuffer), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"BufferData", KY_GRAPHICS_SLOT(BufferData), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"BufferSubData", KY_GRAPHICS_SLOT(BufferSubData), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"GetBufferSubData", KY_GRAPHICS_SLOT(GetBufferSubData), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"MapBuffer", KY_GRAPHICS_SLOT(MapBuffer), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"UnmapBuffer", KY_GRAPHICS_SLOT(UnmapBuffer), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"GetBufferParameteriv", KY_GRAPHICS_SLOT(GetBufferParameteriv), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"GetBufferPointerv", KY_GRAPHICS_SLOT(GetBufferPointerv), "ARB", "GL_ARB_vertex_buffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateBufferObject},
    {"IsRenderbuffer", KY_GRAPHICS_SLOT(IsRenderbuffer), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"BindRenderbuffer", KY_GRAPHICS_SLOT(BindRenderbuffer), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"DeleteRenderbuffers", KY_GRAPHICS_SLOT(DeleteRenderbuffers), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"GenRenderbuffers", KY_GRAPHICS_SLOT(GenRenderbuffers), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"RenderbufferStorage", KY_GRAPHICS_SLOT(RenderbufferStorage), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"GetRenderbufferParameteriv", KY_GRAPHICS_SLOT(GetRenderbufferParameteriv), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"IsFramebuffer", KY_GRAPHICS_SLOT(IsFramebuffer), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"BindFramebuffer", KY_GRAPHICS_SLOT(BindFramebuffer), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"DeleteFramebuffers", KY_GRAPHICS_SLOT(DeleteFramebuffers), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"GenFramebuffers", KY_GRAPHICS_SLOT(GenFramebuffers), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"CheckFramebufferStatus", KY_GRAPHICS_SLOT(CheckFramebufferStatus), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"FramebufferTexture1D", KY_GRAPHICS_SLOT(FramebufferTexture1D), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"FramebufferTexture2D", KY_GRAPHICS_SLOT(FramebufferTexture2D), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"FramebufferTexture3D", KY_GRAPHICS_SLOT(FramebufferTexture3D), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"FramebufferRenderbuffer", KY_GRAPHICS_SLOT(FramebufferRenderbuffer), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"GetFramebufferAttachmentParameteriv", KY_GRAPHICS_SLOT(GetFramebufferAttachmentParameteriv), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"GenerateMipmap", KY_GRAPHICS_SLOT(GenerateMipmap), "EXT", "GL_EXT_framebuffer_object", nullptr, KY_ENTRY_EXTENSION, kyGateFrameBufferObject},
    {"RenderbufferStorageMultisample", KY_GRAPHICS_SLOT(RenderbufferStorageMultisample), "EXT", "GL_EXT_framebuffer_multisample", nullptr, KY_ENTRY_EXTENSION, kyGateMultisampleFbo},
    {"BlitFramebuffer", KY_GRAPHICS_SLOT(BlitFramebuffer), "EXT", "GL_EXT_framebuffer_multisample", nullptr, KY_ENTRY_EXTENSION, kyGateMultisampleFbo},
    {"ProgramParameteri", KY_GRAPHICS_SLOT(ProgramParameteri), "EXT", "GL_EXT_geometry_shader4", nullptr, KY_ENTRY_EXTENSION, kyGateGeometryShader},
    {"FramebufferTexture", KY_GRAPHICS_SLOT(FramebufferTexture), "EXT", "GL_EXT_geometry_shader4", nullptr, KY_ENTRY_EXTENSION, kyGateGeometryShader},
    {"FramebufferTextureLayer", KY_GRAPHICS_SLOT(FramebufferTextureLayer), "EXT", "GL_EXT_geometry_shader4", nullptr, KY_ENTRY_EXTENSION, kyGateGeometryShader},
    {"FramebufferTextureFace", KY_GRAPHICS_SLOT(FramebufferTextureFace), "EXT", "GL_EXT_geometry_shader4", nullptr, KY_ENTRY_EXTENSION, kyGateGeometryShader},
    {"DrawArraysInstanced", KY_GRAPHICS_SLOT(DrawArraysInstanced), "EXT", "GL_EXT_draw_instanced", nullptr, KY_ENTRY_EXTENSION, kyGateDrawInstanced},
    {"DrawElementsInstanced", KY_GRAPHICS_SLOT(DrawElementsInstanced), "EXT", "GL_EXT_draw_instanced", nullptr, KY_ENTRY_EXTENSION, kyGateDrawInstanced},
    {"StencilOpSeparate", KY_GRAPHICS_SLOT(StencilOpSeparate), "ATI", "GL_ATI_separate_stencil", "GL_EXT_stencil_wrap", KY_ENTRY_EXTENSION, kyGateSeparateStencil},
    {"StencilFuncSeparate", KY_GRAPHICS_SLOT(StencilFuncSeparate), "ATI", "GL_ATI_separate_stencil", "GL_EXT_stencil_wrap", KY_ENTRY_EXTENSION, kyGateSeparateStencil},
    {"ActiveStencilFace", KY_GRAPHICS_SLOT(ActiveStencilFace), "EXT", "GL_EXT_stencil_two_side", "GL_EXT_stencil_wrap", KY_ENTRY_EXTENSION, kyGateTwoSidedStencil},
    {"Flush", KY_GRAPHICS_SLOT(Flush), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Finish", KY_GRAPHICS_SLOT(Finish), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"GraphicsErrorDescription", KY_GRAPHICS_SLOT(GraphicsErrorDescription), nullptr, nullptr, nullptr, KY_ENTRY_OURS, nullptr},
    {"Begin", KY_GRAPHICS_SLOT(Begin), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"End", KY_GRAPHICS_SLOT(End), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Enable", KY_GRAPHICS_SLOT(Enable), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Disable", KY_GRAPHICS_SLOT(Disable), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"EnableClientState", KY_GRAPHICS_SLOT(EnableClientState), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DisableClientState", KY_GRAPHICS_SLOT(DisableClientState), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Hint", KY_GRAPHICS_SLOT(Hint), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Frustum", KY_GRAPHICS_SLOT(Frustum), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Frustumf", KY_GRAPHICS_SLOT(Frustumf), nullptr, nullptr, nullptr, KY_ENTRY_EMPTY, nullptr},
    {"Ortho", KY_GRAPHICS_SLOT(Ortho), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Orthof", KY_GRAPHICS_SLOT(Orthof), nullptr, nullptr, nullptr, KY_ENTRY_EMPTY, nullptr},
    {"Viewport", KY_GRAPHICS_SLOT(Viewport), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Scissor", KY_GRAPHICS_SLOT(Scissor), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DepthRange", KY_GRAPHICS_SLOT(DepthRange), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DepthRangef", KY_GRAPHICS_SLOT(DepthRangef), nullptr, nullptr, nullptr, KY_ENTRY_EMPTY, nullptr},
    {"Color4d", KY_GRAPHICS_SLOT(Color4d), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Color4f", KY_GRAPHICS_SLOT(Color4f), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Color4dv", KY_GRAPHICS_SLOT(Color4dv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Color4fv", KY_GRAPHICS_SLOT(Color4fv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Vertex3d", KY_GRAPHICS_SLOT(Vertex3d), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Vertex3f", KY_GRAPHICS_SLOT(Vertex3f), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Vertex3dv", KY_GRAPHICS_SLOT(Vertex3dv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Vertex3fv", KY_GRAPHICS_SLOT(Vertex3fv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Vertex2i", KY_GRAPHICS_SLOT(Vertex2i), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Vertex3i", KY_GRAPHICS_SLOT(Vertex3i), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Normal3d", KY_GRAPHICS_SLOT(Normal3d), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Normal3f", KY_GRAPHICS_SLOT(Normal3f), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Normal3dv", KY_GRAPHICS_SLOT(Normal3dv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Normal3fv", KY_GRAPHICS_SLOT(Normal3fv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexCoord2d", KY_GRAPHICS_SLOT(TexCoord2d), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexCoord2f", KY_GRAPHICS_SLOT(TexCoord2f), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexCoord2dv", KY_GRAPHICS_SLOT(TexCoord2dv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexCoord2fv", KY_GRAPHICS_SLOT(TexCoord2fv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"EdgeFlag", KY_GRAPHICS_SLOT(EdgeFlag), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"MatrixMode", KY_GRAPHICS_SLOT(MatrixMode), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"LoadIdentity", KY_GRAPHICS_SLOT(LoadIdentity), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"LoadMatrixd", KY_GRAPHICS_SLOT(LoadMatrixd), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"LoadMatrixf", KY_GRAPHICS_SLOT(LoadMatrixf), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"MultMatrixd", KY_GRAPHICS_SLOT(MultMatrixd), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"MultMatrixf", KY_GRAPHICS_SLOT(MultMatrixf), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PushMatrix", KY_GRAPHICS_SLOT(PushMatrix), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PopMatrix", KY_GRAPHICS_SLOT(PopMatrix), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Rotated", KY_GRAPHICS_SLOT(Rotated), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Rotatef", KY_GRAPHICS_SLOT(Rotatef), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Translated", KY_GRAPHICS_SLOT(Translated), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Translatef", KY_GRAPHICS_SLOT(Translatef), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Scaled", KY_GRAPHICS_SLOT(Scaled), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Scalef", KY_GRAPHICS_SLOT(Scalef), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PointSize", KY_GRAPHICS_SLOT(PointSize), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DrawBuffer", KY_GRAPHICS_SLOT(DrawBuffer), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ReadBuffer", KY_GRAPHICS_SLOT(ReadBuffer), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"LineWidth", KY_GRAPHICS_SLOT(LineWidth), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"LineStipple", KY_GRAPHICS_SLOT(LineStipple), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PolygonMode", KY_GRAPHICS_SLOT(PolygonMode), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"CullFace", KY_GRAPHICS_SLOT(CullFace), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DepthFunc", KY_GRAPHICS_SLOT(DepthFunc), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DepthMask", KY_GRAPHICS_SLOT(DepthMask), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ColorMask", KY_GRAPHICS_SLOT(ColorMask), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"BlendFunc", KY_GRAPHICS_SLOT(BlendFunc), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PushAttrib", KY_GRAPHICS_SLOT(PushAttrib), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PopAttrib", KY_GRAPHICS_SLOT(PopAttrib), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ClearColor", KY_GRAPHICS_SLOT(ClearColor), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ClearDepth", KY_GRAPHICS_SLOT(ClearDepth), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ClearStencil", KY_GRAPHICS_SLOT(ClearStencil), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Clear", KY_GRAPHICS_SLOT(Clear), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"StencilFunc", KY_GRAPHICS_SLOT(StencilFunc), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"StencilOp", KY_GRAPHICS_SLOT(StencilOp), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"AlphaFunc", KY_GRAPHICS_SLOT(AlphaFunc), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexParameteri", KY_GRAPHICS_SLOT(TexParameteri), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexParameterfv", KY_GRAPHICS_SLOT(TexParameterfv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexEnvi", KY_GRAPHICS_SLOT(TexEnvi), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexEnvfv", KY_GRAPHICS_SLOT(TexEnvfv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"GetTexLevelParameteriv", KY_GRAPHICS_SLOT(GetTexLevelParameteriv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexGenfv", KY_GRAPHICS_SLOT(TexGenfv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexGendv", KY_GRAPHICS_SLOT(TexGendv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PixelStorei", KY_GRAPHICS_SLOT(PixelStorei), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PixelMapfv", KY_GRAPHICS_SLOT(PixelMapfv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PixelTransferi", KY_GRAPHICS_SLOT(PixelTransferi), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PixelTransferf", KY_GRAPHICS_SLOT(PixelTransferf), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexImage1D", KY_GRAPHICS_SLOT(TexImage1D), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexSubImage1D", KY_GRAPHICS_SLOT(TexSubImage1D), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexImage2D", KY_GRAPHICS_SLOT(TexImage2D), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexSubImage2D", KY_GRAPHICS_SLOT(TexSubImage2D), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexImage3D", KY_GRAPHICS_SLOT(TexImage3D), "EXT", "GL_EXT_texture3D", nullptr, KY_ENTRY_CORE_OR_EXTENSION, kyGate3DTexture},
    {"TexSubImage3D", KY_GRAPHICS_SLOT(TexSubImage3D), "EXT", "GL_EXT_texture3D", nullptr, KY_ENTRY_CORE_OR_EXTENSION, kyGate3DTexture},
    {"CompressedTexImage1D", KY_GRAPHICS_SLOT(CompressedTexImage1D), "ARB", "GL_ARB_texture_compression", nullptr, KY_ENTRY_CORE_OR_EXTENSION, kyGateCompressedTextures},
    {"CompressedTexSubImage1D", KY_GRAPHICS_SLOT(CompressedTexSubImage1D), "ARB", "GL_ARB_texture_compression", nullptr, KY_ENTRY_CORE_OR_EXTENSION, kyGateCompressedTextures},
    {"CompressedTexImage2D", KY_GRAPHICS_SLOT(CompressedTexImage2D), "ARB", "GL_ARB_texture_compression", nullptr, KY_ENTRY_CORE_OR_EXTENSION, kyGateCompressedTextures},
    {"CompressedTexSubImage2D", KY_GRAPHICS_SLOT(CompressedTexSubImage2D), "ARB", "GL_ARB_texture_compression", nullptr, KY_ENTRY_CORE_OR_EXTENSION, kyGateCompressedTextures},
    {"CompressedTexImage3D", KY_GRAPHICS_SLOT(CompressedTexImage3D), "ARB", "GL_ARB_texture_compression", nullptr, KY_ENTRY_CORE_OR_EXTENSION, kyGateCompressedTextures},
    {"CompressedTexSubImage3D", KY_GRAPHICS_SLOT(CompressedTexSubImage3D), "ARB", "GL_ARB_texture_compression", nullptr, KY_ENTRY_CORE_OR_EXTENSION, kyGateCompressedTextures},
    {"ReadPixels", KY_GRAPHICS_SLOT(ReadPixels), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DrawPixels", KY_GRAPHICS_SLOT(DrawPixels), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Bitmap", KY_GRAPHICS_SLOT(Bitmap), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"CopyPixels", KY_GRAPHICS_SLOT(CopyPixels), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"RasterPos3d", KY_GRAPHICS_SLOT(RasterPos3d), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"RasterPos3f", KY_GRAPHICS_SLOT(RasterPos3f), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"GetDoublev", KY_GRAPHICS_SLOT(GetDoublev), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"GetFloatv", KY_GRAPHICS_SLOT(GetFloatv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"GetIntegerv", KY_GRAPHICS_SLOT(GetIntegerv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"GetBooleanv", KY_GRAPHICS_SLOT(GetBooleanv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"GetString", KY_GRAPHICS_SLOT(GetString), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"IsEnabled", KY_GRAPHICS_SLOT(IsEnabled), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"EdgeFlagPointer", KY_GRAPHICS_SLOT(EdgeFlagPointer), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ColorPointer", KY_GRAPHICS_SLOT(ColorPointer), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"VertexPointer", KY_GRAPHICS_SLOT(VertexPointer), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"NormalPointer", KY_GRAPHICS_SLOT(NormalPointer), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"IndexPointer", KY_GRAPHICS_SLOT(IndexPointer), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"TexCoordPointer", KY_GRAPHICS_SLOT(TexCoordPointer), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DrawArrays", KY_GRAPHICS_SLOT(DrawArrays), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ArrayElement", KY_GRAPHICS_SLOT(ArrayElement), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DrawElements", KY_GRAPHICS_SLOT(DrawElements), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DrawRangeElements", KY_GRAPHICS_SLOT(DrawRangeElements), "EXT", "GL_EXT_draw_range_elements", nullptr, KY_ENTRY_CORE_OR_EXTENSION, nullptr},
    {"ClientActiveTexture", KY_GRAPHICS_SLOT(ClientActiveTexture), "ARB", "GL_ARB_multitexture", nullptr, KY_ENTRY_EXTENSION_OR_NOTHING, kyGateMultitexture},
    {"ActiveTexture", KY_GRAPHICS_SLOT(ActiveTexture), "ARB", "GL_ARB_multitexture", nullptr, KY_ENTRY_EXTENSION_OR_NOTHING, kyGateMultitexture},
    {"GetError", KY_GRAPHICS_SLOT(GetError), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"BindTexture", KY_GRAPHICS_SLOT(BindTexture), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"GenTextures", KY_GRAPHICS_SLOT(GenTextures), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DeleteTextures", KY_GRAPHICS_SLOT(DeleteTextures), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"IsTexture", KY_GRAPHICS_SLOT(IsTexture), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"AreTexturesResident", KY_GRAPHICS_SLOT(AreTexturesResident), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"PrioritizeTextures", KY_GRAPHICS_SLOT(PrioritizeTextures), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Lightfv", KY_GRAPHICS_SLOT(Lightfv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Lightf", KY_GRAPHICS_SLOT(Lightf), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"LightModelfv", KY_GRAPHICS_SLOT(LightModelfv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"LightModeli", KY_GRAPHICS_SLOT(LightModeli), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ClipPlane", KY_GRAPHICS_SLOT(ClipPlane), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"FrontFace", KY_GRAPHICS_SLOT(FrontFace), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Materialfv", KY_GRAPHICS_SLOT(Materialfv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Materialf", KY_GRAPHICS_SLOT(Materialf), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ColorMaterial", KY_GRAPHICS_SLOT(ColorMaterial), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"ShadeModel", KY_GRAPHICS_SLOT(ShadeModel), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Fogfv", KY_GRAPHICS_SLOT(Fogfv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Fogf", KY_GRAPHICS_SLOT(Fogf), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Fogiv", KY_GRAPHICS_SLOT(Fogiv), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"Fogi", KY_GRAPHICS_SLOT(Fogi), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"LockArrays", KY_GRAPHICS_SLOT(LockArrays), "EXT", "GL_EXT_compiled_vertex_array", nullptr, KY_ENTRY_EXTENSION, kyGateCompiledVertexArray},
    {"UnlockArrays", KY_GRAPHICS_SLOT(UnlockArrays), "EXT", "GL_EXT_compiled_vertex_array", nullptr, KY_ENTRY_EXTENSION, kyGateCompiledVertexArray},
    {"PolygonOffset", KY_GRAPHICS_SLOT(PolygonOffset), "", nullptr, nullptr, KY_ENTRY_CORE, kyGatePolygonOffset},
    {"GenLists", KY_GRAPHICS_SLOT(GenLists), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"DeleteLists", KY_GRAPHICS_SLOT(DeleteLists), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"NewList", KY_GRAPHICS_SLOT(NewList), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"EndList", KY_GRAPHICS_SLOT(EndList), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"CallList", KY_GRAPHICS_SLOT(CallList), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"CallLists", KY_GRAPHICS_SLOT(CallLists), "", nullptr, nullptr, KY_ENTRY_CORE, nullptr},
    {"VertexAttrib1s", KY_GRAPHICS_SLOT(VertexAttrib1s), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib1f", KY_GRAPHICS_SLOT(VertexAttrib1f), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib1d", KY_GRAPHICS_SLOT(VertexAttrib1d), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib2s", KY_GRAPHICS_SLOT(VertexAttrib2s), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib2f", KY_GRAPHICS_SLOT(VertexAttrib2f), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib2d", KY_GRAPHICS_SLOT(VertexAttrib2d), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib3s", KY_GRAPHICS_SLOT(VertexAttrib3s), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib3f", KY_GRAPHICS_SLOT(VertexAttrib3f), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib3d", KY_GRAPHICS_SLOT(VertexAttrib3d), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4s", KY_GRAPHICS_SLOT(VertexAttrib4s), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4f", KY_GRAPHICS_SLOT(VertexAttrib4f), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4d", KY_GRAPHICS_SLOT(VertexAttrib4d), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4Nub", KY_GRAPHICS_SLOT(VertexAttrib4Nub), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib1sv", KY_GRAPHICS_SLOT(VertexAttrib1sv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib1fv", KY_GRAPHICS_SLOT(VertexAttrib1fv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib1dv", KY_GRAPHICS_SLOT(VertexAttrib1dv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib2sv", KY_GRAPHICS_SLOT(VertexAttrib2sv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib2fv", KY_GRAPHICS_SLOT(VertexAttrib2fv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib2dv", KY_GRAPHICS_SLOT(VertexAttrib2dv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib3sv", KY_GRAPHICS_SLOT(VertexAttrib3sv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib3fv", KY_GRAPHICS_SLOT(VertexAttrib3fv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib3dv", KY_GRAPHICS_SLOT(VertexAttrib3dv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4bv", KY_GRAPHICS_SLOT(VertexAttrib4bv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4sv", KY_GRAPHICS_SLOT(VertexAttrib4sv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4iv", KY_GRAPHICS_SLOT(VertexAttrib4iv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4ubv", KY_GRAPHICS_SLOT(VertexAttrib4ubv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4usv", KY_GRAPHICS_SLOT(VertexAttrib4usv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4uiv", KY_GRAPHICS_SLOT(VertexAttrib4uiv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4fv", KY_GRAPHICS_SLOT(VertexAttrib4fv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4dv", KY_GRAPHICS_SLOT(VertexAttrib4dv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4Nbv", KY_GRAPHICS_SLOT(VertexAttrib4Nbv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4Nsv", KY_GRAPHICS_SLOT(VertexAttrib4Nsv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4Niv", KY_GRAPHICS_SLOT(VertexAttrib4Niv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4Nubv", KY_GRAPHICS_SLOT(VertexAttrib4Nubv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
    {"VertexAttrib4Nusv", KY_GRAPHICS_SLOT(VertexAttrib4Nusv), "ARB", "GL_ARB_vertex_program", "GL_ARB_vertex_shader", KY_ENTRY_EXTENSION_ANY, kyGateVertexAttributes},
};

#undef KY_GRAPHICS_SLOT

// Fails the build when an entry is added to the layer without a row here, or the reverse. It
// compares counts alone: one row written twice and another left out would still pass, so check the
// names as well when editing the table.
static_assert(sizeof(s_graphicsEntries) / sizeof(s_graphicsEntries[0]) == kyGraphicsAbstractionLayer::ENTRY_COUNT,
              "one row per entry of the layer");

// The driver's buffer functions take pointer-sized sizes and offsets; the
// layer's take 32-bit ones, whose upper bits a direct call would leave
// undefined. These adapters widen them.
typedef void (*kyDriverBufferData)(kyEnum, std::intptr_t, const void*, kyEnum);
// Offset and size are both pointer-sized here, to match the GLintptr and GLsizeiptr parameters of
// the driver function. The void* that eglGetProcAddress returns is cast to this type, so a wrong
// parameter list would not be caught by the compiler.
typedef void (*kyDriverBufferSubData)(kyEnum, std::intptr_t, std::intptr_t, const void*);
typedef void (*kyDriverGetBufferSubData)(kyEnum, std::intptr_t, std::intptr_t, void*);

// The driver functions behind the adapters, null until kyPlatformAdaptBufferEntries stores them.
// The adapters call them without a test; that works because the same function sets a layer slot to
// its adapter just when the matching driver pointer is not null, and to null otherwise. Change a
// pointer here and its slot together.
kyDriverBufferData s_driverBufferData = nullptr;
kyDriverBufferSubData s_driverBufferSubData = nullptr;
kyDriverGetBufferSubData s_driverGetBufferSubData = nullptr;

// Stands in the layer's BufferData slot, so it must keep exactly the parameter list of that slot.
// The data pointer is passed through untouched; null is legal in OpenGL and reserves storage
// without filling it.
void kyAdaptBufferData(kyEnum target, int size, const void* data, kyEnum usage)
{
    // The cast keeps the value and its sign: 16 becomes a 64-bit 16, and -1 stays -1 instead of
    // turning into 4294967295. A negative size thus reaches the driver as negative, which OpenGL
    // answers with GL_INVALID_VALUE.
    s_driverBufferData(target, static_cast<std::intptr_t>(size), data, usage);
}

void kyAdaptBufferSubData(kyEnum target, int offset, int size, const void* data)
{
    // Offset and size are widened separately, since both are pointer-sized in the driver's
    // signature. Leaving one out of the casts would compile just the same, as the prototype
    // converts it; they are spelled out to show where the width changes.
    s_driverBufferSubData(target, static_cast<std::intptr_t>(offset), static_cast<std::intptr_t>(size), data);
}

// The reading counterpart: data is the destination here and must have room for size bytes, as the
// driver writes there directly.
void kyAdaptGetBufferSubData(kyEnum target, int offset, int size, void* data)
{
    s_driverGetBufferSubData(target, static_cast<std::intptr_t>(offset), static_cast<std::intptr_t>(size), data);
}

/// Multitexture without the extension: one unit, nothing to select.
void kyNoActiveTexture(kyEnum) {}

/// The first number of text after any run of other characters ("4.5 (Compat
/// ...) Mesa 22.3.6" gives 4.5); 0 when there is none.
float kyPlatformVersionNumber(const char* text)
{
    // Null is accepted because glGetString returns null on an error. The 0 given back then fails
    // each of the version comparisons made by the loader.
    if (!text)
        return 0.0f;
    // Skips a leading product text, so "OpenGL ES 3.2" starts being read at the 3. The test
    // against '0' and '9' does not depend on the locale, and the end of the string stops the loop.
    while (*text && (*text < '0' || *text > '9'))
        ++text;
    // Text without a digit, or empty text, ends here. Going on would hand an empty number to
    // strtod.
    if (!*text)
        return 0.0f;
    std::string number;
    // Takes digits and the first dot; a second dot ends the number. For "4.6.0" the loop collects
    // 4, then the dot, then 6, and stops at the next dot because number already holds one, so the
    // result is 4.6 and the release part is dropped.
    while ((*text >= '0' && *text <= '9') || (*text == '.' && number.find('.') == std::string::npos)) {
        number += *text;
        ++text;
    }
    // Number starts with a digit at this point, so strtod has something to convert. The result is
    // narrowed to float because callers compare it with float literals: "1.1" has to become the
    // same float as 1.1f for the test v >= 1.1f to hold, which the nearest double 1.1 alone would
    // not guarantee.
    return static_cast<float>(std::strtod(number.c_str(), nullptr));
}

/// Case-insensitive search of word in text.
bool kyPlatformContainsNoCase(const std::string& text, const char* word)
{
    // The word must be given in upper case: the letters of text are raised before the comparison,
    // those of word are not, so a lower-case letter in word would match nothing. An empty word is
    // found in whatever text, even an empty one.
    const std::size_t n = std::strlen(word);
    // Writing the bound as i + n <= size, and not as i <= size - n, matters because the sizes are
    // unsigned: with a text of 3 and a word of 5 characters the subtraction would wrap to a huge
    // number, while 0 + 5 <= 3 is false at once and the search ends with false.
    for (std::size_t i = 0; i + n <= text.size(); ++i) {
        std::size_t k = 0;
        // Counts how many characters agree from position i. For the text " Mesa " and the word
        // "MESA", i = 0 stops at the space with k = 0, and i = 1 runs up to k = 4, which equals n
        // and is a hit. The cast to unsigned char is needed because toupper is undefined for
        // negative values, which bytes above 127 have where char is signed.
        while (k < n && std::toupper(static_cast<unsigned char>(text[i + k])) == word[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

/// The vendor from the vendor string. "ATI" counts only as a word of its own
/// (it is part of "Corporation").
kyEngineVendor kyPlatformVendor(const std::string& vendor)
{
    // The added spaces give a word at the very start or end of the string the same surroundings as
    // one in the middle, so a search for a word with a space on both sides finds it there too.
    std::string padded = " " + vendor + " ";
    for (char& c : padded) {
        // Punctuation becomes a space, so a name followed by a slash, comma or dot is also bounded
        // by spaces. The loop changes characters in place and keeps the length. The cast protects
        // isalnum from negative char values, as in kyPlatformContainsNoCase.
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = ' ';
    }
    // The tests run in a fixed order and the first hit wins, so a string that names two vendors is
    // given the one tested earlier. Names searched without spaces also match inside a longer word.
    if (kyPlatformContainsNoCase(padded, "NVIDIA"))
        return KY_ENGINE_VENDOR_NVIDIA;
    // Both names lead to the same vendor value. The spaces inside the search words do the work
    // here: "Corporation" contains the three letters too, but has no space before and after them,
    // so it does not match.
    if (kyPlatformContainsNoCase(padded, " ATI ") || kyPlatformContainsNoCase(padded, " AMD "))
        return KY_ENGINE_VENDOR_ATI;
    if (kyPlatformContainsNoCase(padded, "MATROX"))
        return KY_ENGINE_VENDOR_MATROX;
    if (kyPlatformContainsNoCase(padded, "INTEL"))
        return KY_ENGINE_VENDOR_INTEL;
    // Tested after the hardware names, so a string that carries one of those together with Mesa is
    // filed under the hardware vendor.
    if (kyPlatformContainsNoCase(padded, "MESA"))
        return KY_ENGINE_VENDOR_MESA;
    if (kyPlatformContainsNoCase(padded, "APPLE"))
        return KY_ENGINE_VENDOR_APPLE;
    // Reached also for an empty vendor string, which is what kyPlatformText makes of a null answer
    // from the driver.
    return KY_ENGINE_VENDOR_OTHER;
}

// Copies a driver string into a std::string, with null turned into an empty string. The loader can
// then search and extend the text without a null test at each use, and without writing to memory
// that the driver owns.
std::string kyPlatformText(const unsigned char* text)
{
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

} // namespace

// Gives other code the same table the loader walks, with its length in count. The table has static
// storage, so the pointer stays valid for the life of the program and must not be freed. The rows
// are const, but the slots they point to are not: writing through entry.slot changes the layer.
const kyGraphicsEntry* kyPlatformGraphicsEntries(unsigned int& count)
{
    count = sizeof(s_graphicsEntries) / sizeof(s_graphicsEntries[0]);
    return s_graphicsEntries;
}

// Records the driver's three buffer functions and puts the adapters in the layer's slots in their
// place. The arguments are raw driver addresses, and each may be null on its own: a null one
// leaves that entry null in the layer, so a test of the slot still tells whether the function
// exists. Do not pass the layer's own slots after a first call; they hold the adapters by then,
// and an adapter would end up calling itself.
void kyPlatformAdaptBufferEntries(void* bufferData, void* bufferSubData, void* getBufferSubData)
{
    typedef kyGraphicsAbstractionLayer L;
    // Driver pointers are stored before the slots are set, so that a slot holding an adapter has
    // its target in place. The casts turn a void* into a function pointer, which POSIX systems
    // support.
    s_driverBufferData = reinterpret_cast<kyDriverBufferData>(bufferData);
    s_driverBufferSubData = reinterpret_cast<kyDriverBufferSubData>(bufferSubData);
    s_driverGetBufferSubData = reinterpret_cast<kyDriverGetBufferSubData>(getBufferSubData);
    // The adapter is installed only over an existing driver function. If it were set regardless,
    // the slot would look usable and the call would jump through null.
    L::imp_kyBufferData = bufferData ? &kyAdaptBufferData : nullptr;
    L::imp_kyBufferSubData = bufferSubData ? &kyAdaptBufferSubData : nullptr;
    L::imp_kyGetBufferSubData = getBufferSubData ? &kyAdaptGetBufferSubData : nullptr;
}

// Finds name with strstr and accepts a hit only when it is bounded on both sides. Take the list
// "GL_EXT_texture3D GL_EXT_texture" and the name "GL_EXT_texture", 14 characters long: the hit at
// 0 is followed by '3' and refused, the search goes on from 14, and the hit at 17 has a space
// before it and the terminator after it, so the answer is true. A plain strstr would have said
// true for the first word alone.
bool kyPlatformHasExtension(const char* extensions, const char* name)
{
    // Null lists and names count as "not there", so callers can pass an unchecked driver string.
    // The empty name has to be refused too: strstr finds it at once wherever it starts and n would
    // be 0, so p would stop advancing and the loop might not end.
    if (!extensions || !name || !*name)
        return false;
    const std::size_t n = std::strlen(name);
    // Moving on by n skips the text just matched. No word can be missed by that: a hit starting
    // inside it would have a character of name in front of it, not a space, given that name itself
    // contains no space.
    for (const char* p = extensions; (p = std::strstr(p, name)) != nullptr; p += n) {
        // The comparison with extensions comes first so that p[-1] is not read in front of the
        // string.
        const bool starts = p == extensions || p[-1] == ' ';
        // Reading p[n] stays within the string, because strstr has matched n characters from p and
        // the terminator is the furthest that p[n] can be.
        const bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends)
            return true;
    }
    return false;
}

// Also serves as the layer's GraphicsErrorDescription entry: kyPlatformLoadGraphics stores its
// address in that slot, so the signature must stay in step with the slot's type. It needs neither
// a context nor a loaded table and can be called before loading.
kyString kyPlatformGraphicsErrorDescription(unsigned int code)
{
    switch (code) {
    case 0:
        return kyString("GL_NO_ERROR");
    case 0x0500:
        return kyString("GL_INVALID_ENUM");
    case 0x0501:
        return kyString("GL_INVALID_VALUE");
    case 0x0502:
        return kyString("GL_INVALID_OPERATION");
    case 0x0503:
        return kyString("GL_STACK_OVERFLOW");
    case 0x0504:
        return kyString("GL_STACK_UNDERFLOW");
    case 0x0505:
        return kyString("GL_OUT_OF_MEMORY");
    case 0x0506:
        return kyString("GL_INVALID_FRAMEBUFFER_OPERATION");
    default:
        break;
    }
    // Room enough for the longest result: 25 characters up to and including "0x", at most 8 hex
    // digits for a 32-bit code, and the terminator make 34 bytes.
    char text[64];
    // The 04 is a minimum width: 0x0507 prints as 0x0507 and 0x12345 in full as 0x12345.
    std::snprintf(text, sizeof(text), "Unknown graphics error 0x%04x", code);
    return kyString(text);
}

// Fills the layer's function pointers and the engine's capability flags from the context current
// on the calling thread. The steps build on one another: core entries, then the strings read
// through them, then the flags derived from the strings, then the extension entries, then the
// buffer adapters and the number of texture units. On failure it returns false with the reason in
// failure, before a slot or flag has been written; on success failure is left as it was.
bool kyPlatformLoadGraphics(kyString& failure)
{
    typedef kyGraphicsEngine E;
    typedef kyGraphicsAbstractionLayer L;
    if (const char* reason = kyPlatformEglLoaderFailure()) {
        failure = kyString(reason);
        return false;
    }
    // OpenGL calls act on the context of the calling thread, and glGetString has nothing to answer
    // from without one. Checking here turns that case into a message before the first driver call.
    if (!kyPlatformEglCurrentContext()) {
        failure = kyString("No graphics context is current on this thread");
        return false;
    }
    // Builds the full function name and asks EGL for it: "BindBuffer" with "ARB" gives
    // glBindBufferARB, and a null suffix gives the plain core name. The answer goes into the slot
    // unchanged. EGL may return an address even for a function the context does not support, which
    // is why the flags and gates, not the pointers, say what can be used.
    const auto lookup = [](const char* name, const char* suffix) -> void* {
        const std::string full = std::string("gl") + name + (suffix ? suffix : "");
        return kyPlatformEglProcAddress(full.c_str());
    };

    // The core entries first: the strings are read through them.
    for (const kyGraphicsEntry& entry : s_graphicsEntries) {
        // Entries that depend on an extension have to wait for the second pass, since whether to
        // load them and under which name is decided by a string that is not available yet.
        // GetString, GetIntegerv and GetError, used further down, are rows of this kind.
        if (entry.kind == KY_ENTRY_CORE)
            *entry.slot = lookup(entry.name, nullptr);
    }
    // This entry is the library's own function, so it is assigned by hand. Its row has the kind
    // KY_ENTRY_OURS, which both passes leave alone.
    L::imp_kyGraphicsErrorDescription = &kyPlatformGraphicsErrorDescription;

    // An empty version string leads to version 0, which switches off the features below that are
    // tied to a version number.
    const std::string version = kyPlatformText(L::imp_kyGetString(KY_GL_VERSION));
    const std::string renderer = kyPlatformText(L::imp_kyGetString(KY_GL_RENDERER));
    const std::string vendor = kyPlatformText(L::imp_kyGetString(KY_GL_VENDOR));
    // Not const like the other strings, because the words of the platform are appended to it. It
    // must be complete before the first call of has below, otherwise a platform extension would be
    // reported as missing.
    std::string extensions = kyPlatformText(L::imp_kyGetString(KY_GL_EXTENSIONS));
    const char* platformExtensions = kyPlatformEglExtensions(kyPlatformEglCurrentDisplay());
    // The platform's words follow the library's; a space keeps the last word
    // of one from running into the first of the other.
    if (platformExtensions && *platformExtensions) {
        // Nothing is added when the library's list is empty or already ends in a space, as lists
        // from drivers often do, so the joined text has no needless blanks.
        if (!extensions.empty() && extensions.back() != ' ')
            extensions += ' ';
        extensions += platformExtensions;
    }
    // Searches the joined list, so one test covers words from OpenGL and from EGL. The list is
    // held by reference, which is fine as the lambda does not outlive this function. The
    // whole-word rule of kyPlatformHasExtension keeps a longer extension name from switching on a
    // shorter one.
    const auto has = [&extensions](const char* name) { return kyPlatformHasExtension(extensions.c_str(), name); };

    // The number is the basis of the version tests below. A version string such as "4.6.0" is
    // stored as 4.6.
    E::s_ky_version = kyPlatformVersionNumber(version.c_str());
    E::s_renderer = kyString(renderer.c_str());
    E::s_engineVendor = kyPlatformVendor(vendor);
    // Stores the joined list, so code that later searches s_ky_extensions gets the same answers as
    // the has tests here, platform words included.
    E::s_ky_extensions = kyString(extensions.c_str());
    // Starts from the value already stored. glGetIntegerv leaves its output untouched when it
    // fails, so a failed query keeps the earlier limit instead of storing an uninitialized number.
    int maxTextureSize = E::s_maxtexturesize;
    L::imp_kyGetIntegerv(KY_GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    E::s_maxtexturesize = maxTextureSize;

    // Shading language: the version string only where the extension says
    // there is one; a failed read keeps 1.0.
    if (has("GL_ARB_shading_language_100")) {
        // Set before the read, so that an error or a null string leaves 1.0 standing. The value
        // matters for what follows: the shader flags need more than 0, and other features need at
        // least 1.3 or 1.5.
        E::s_shader_version = 1.0f;
        // OpenGL holds an error until it is read, and an implementation may hold several. They are
        // emptied first so that the check after the read sees only an error raised by that read;
        // one left over from earlier calls would otherwise make a good version string look like a
        // failure.
        while (L::imp_kyGetError() != KY_GL_NO_ERROR) {
        }
        const unsigned char* text = L::imp_kyGetString(KY_GL_SHADING_LANGUAGE_VERSION);
        // Both conditions are needed: the error check catches a refused query, and the pointer
        // check keeps null out of the conversion, where it would give 0 and replace the 1.0 set
        // above. A text such as "4.60" is stored as 4.6.
        if (L::imp_kyGetError() == KY_GL_NO_ERROR && text)
            E::s_shader_version = kyPlatformVersionNumber(reinterpret_cast<const char*>(text));
    }

    // A short name for the tests that follow. A version 2.1, for example, passes the thresholds
    // 1.1, 1.2 and 1.4 and fails 3.2 and 4.3.
    const float v = E::s_ky_version;
    // The one flag here that follows a user setting and not the driver: the key
    // TOLVANE_DISPLAYLIST, with "Yes" passed along as its second argument, is read as a yes or no.
    E::s_displaylist =
        kyKeyDatabase::getDefaultUserKey(kyString("TOLVANE_DISPLAYLIST"), kyString("Yes")).yesNo() ? 1 : 0;
    // This flag and the next two are set without a test of version or extension.
    E::s_advanced_pixel_storage = 1;
    E::s_has_indexed_geometry = 1;
    E::s_has_quad_and_poly = 1;
    // Vertex arrays are core from version 1.1 on. s_remoteConnection is read here but not set in
    // this function, so it has to be right before loading starts; a change made later does not
    // alter this flag until the next load.
    E::s_vertex_array = (v >= 1.1f && !E::s_remoteConnection) ? 1 : 0;
    E::s_polygon_offset = v >= 1.1f ? 1 : 0;
    // Kept apart from s_texture_3d, which records the extension. kyGate3DTexture joins the two, so
    // a driver offering 3D textures in either way passes.
    E::s_has_3d_texture = v >= 1.2f ? 1 : 0;
    E::s_compare_func = v >= 1.4f ? 1 : 0;
    E::s_compressed_etc2 = v >= 4.3f ? 1 : 0;
    E::s_depth_clamp = has("GL_NV_depth_clamp");
    // Needs both extensions, exactly as the ActiveStencilFace row does. Keep the two in step: a
    // flag with a weaker condition than its row would open the gate on an entry that was not
    // loaded.
    E::s_two_sided_stencil = has("GL_EXT_stencil_two_side") && has("GL_EXT_stencil_wrap");
    // The same pairing as above for the StencilOpSeparate and StencilFuncSeparate rows. Both
    // stencil flags can be set at once, since they rest on different first extensions.
    E::s_separate_stencil = has("GL_ATI_separate_stencil") && has("GL_EXT_stencil_wrap");
    E::s_texture_3d = has("GL_EXT_texture3D");
    // Decides further down whether the number of texture units is asked for at all.
    E::s_multitexture = has("GL_ARB_multitexture");
    E::s_auto_mipmap = has("GL_SGIS_generate_mipmap");
    E::s_multisample = has("GL_ARB_multisample");
    E::s_multisample_fbo = has("GL_EXT_framebuffer_multisample");
    E::s_npot_texture = has("GL_ARB_texture_non_power_of_two");
    E::s_pixel_buffer_object = has("GL_ARB_pixel_buffer_object");
    E::s_float_textures = has("GL_ARB_texture_float");
    // Must come before the next line, which reads this flag.
    E::s_vertex_program = has("GL_ARB_vertex_program");
    // The fragment flag is 0 without vertex programs even when the driver lists its own extension,
    // so a caller that finds it set can count on both stages.
    E::s_fragment_program = has("GL_ARB_fragment_program") && E::s_vertex_program;
    // Two independent ways to qualify: the vertex program extension, or a shading language of 1.3
    // or later. The shading language version must therefore have been read by now.
    E::s_vertex_program_texture_lookup = has("GL_NV_vertex_program3") || E::s_shader_version >= 1.3f;
    // The version test catches a shading language string in which no digit was found:
    // kyPlatformVersionNumber returns 0 for it, and the shader flags then stay off although the
    // extensions are listed.
    E::s_vertex_shader = has("GL_ARB_vertex_shader") && E::s_shader_version > 0.0f;
    // Reads the flag set on the line above, so the order of these lines matters. Fragment shaders
    // are reported only together with vertex shaders.
    E::s_fragment_shader = has("GL_ARB_fragment_shader") && E::s_vertex_shader;
    E::s_shader_objects = has("GL_ARB_shader_objects") && E::s_shader_version > 0.0f;
    E::s_vertex_buffer_object = has("GL_ARB_vertex_buffer_object");
    // The extension is tested first and is preferred: when it is there, the block below is skipped
    // and its EXT entries are the ones in use.
    E::s_geometry_shader = has("GL_EXT_geometry_shader4");
    // Without the extension, version 3.2 with GLSL 1.50 has geometry shaders
    // in the core form: their settings are layout qualifiers of the script.
    if (!E::s_geometry_shader && v >= 3.2f && E::s_shader_version >= 1.5f) {
        // Example: version 3.3 with shading language 3.30 and no extension passes both tests, and
        // both flags become 1. Geometry shaders then count as available, while
        // kyGateGeometryShader still answers 0 for the EXT entries, which the second pass does not
        // load in this case.
        E::s_geometry_shader = 1;
        E::s_geometry_shader_core = 1;
    }
    E::s_draw_instanced = has("GL_EXT_draw_instanced");
    // Nothing but the EXT extension sets this flag. The framebuffer rows of the table likewise use
    // EXT names and no core fallback, so flag and pointers agree.
    E::s_frame_buffer_object = has("GL_EXT_framebuffer_object");
    E::s_compiled_vertex_array = has("GL_EXT_compiled_vertex_array");
    E::s_compressed_textures = has("GL_ARB_texture_compression");
    E::s_compressed_s3tc = has("GL_EXT_texture_compression_s3tc");

    // Second pass, over the same table. It may use has now that the list is complete, and it fills
    // the rows that the first pass left open.
    for (const kyGraphicsEntry& entry : s_graphicsEntries) {
        // A row without an extension gives false here without a search. Both results are worked
        // out before the switch because its cases combine them differently.
        const bool first = entry.extension && has(entry.extension);
        const bool second = entry.extension2 && has(entry.extension2);
        switch (entry.kind) {
        // There is a pointer to look for in either case, just under another name: with
        // GL_EXT_texture3D the slot of TexImage3D gets glTexImage3DEXT, without it glTexImage3D.
        case KY_ENTRY_CORE_OR_EXTENSION:
            *entry.slot = first ? lookup(entry.name, entry.suffix) : lookup(entry.name, nullptr);
            break;
        case KY_ENTRY_EXTENSION:
            // A second extension counts as a further requirement, but only if the row names one.
            // BindBuffer has none and loads on GL_ARB_vertex_buffer_object alone;
            // StencilOpSeparate needs both of its extensions. When the condition fails the slot is
            // not written and keeps what it held, so callers have to go by the gate and not by the
            // pointer.
            if (first && (!entry.extension2 || second))
                *entry.slot = lookup(entry.name, entry.suffix);
            break;
        case KY_ENTRY_EXTENSION_ANY:
            // One of the two is enough because both define the function under the same ARB name. A
            // driver with GL_ARB_vertex_shader but without GL_ARB_vertex_program still gets
            // glVertexAttrib4fvARB. As above, the slot is left untouched when neither is listed.
            if (first || second)
                *entry.slot = lookup(entry.name, entry.suffix);
            break;
        case KY_ENTRY_EXTENSION_OR_NOTHING:
            *entry.slot = first ? lookup(entry.name, entry.suffix) : reinterpret_cast<void*>(&kyNoActiveTexture);
            break;
        // The float forms Frustumf, Orthof and DepthRangef are cleared on purpose and not looked
        // up; the double forms have rows of their own. Callers must not go through these slots
        // after loading.
        case KY_ENTRY_EMPTY:
            *entry.slot = nullptr;
            break;
        // Nothing to do for these two kinds: the core slots were filled by the first pass and the
        // library's own entry by hand. Naming them here, with no default case, lets the compiler
        // warn when a new kind is added to the enumeration and forgotten.
        case KY_ENTRY_CORE:
        case KY_ENTRY_OURS:
            break;
        }
    }

    // Has to follow the loop above. BufferData, BufferSubData and GetBufferSubData are ordinary
    // KY_ENTRY_EXTENSION rows, so the loop has just put the raw driver addresses in their slots;
    // this call replaces them with the adapters. In the other order the loop would overwrite the
    // adapters. The addresses are looked up afresh and not taken from the slots.
    if (E::s_vertex_buffer_object)
        kyPlatformAdaptBufferEntries(lookup("BufferData", "ARB"), lookup("BufferSubData", "ARB"),
                                     lookup("GetBufferSubData", "ARB"));

    // One unit is the count without multitexture, where kyNoActiveTexture ignores the selection.
    E::s_numberOfTextureUnits = 1;
    if (E::s_multitexture) {
        // The start value 1 survives if the query fails and writes nothing.
        int units = 1;
        L::imp_kyGetIntegerv(KY_GL_MAX_TEXTURE_UNITS, &units);
        // The sign is tested before the cast: -1 turned into unsigned would be 4294967295 units,
        // whereas here zero and negative answers both become 1. The stored count is therefore at
        // least 1.
        E::s_numberOfTextureUnits = units > 0 ? static_cast<unsigned int>(units) : 1u;
    }
    return true;
}
