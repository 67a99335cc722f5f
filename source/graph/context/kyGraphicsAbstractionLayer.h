/*
 * Declares the table of function pointers through which the libraries reach OpenGL, together with
 * three matrix helpers that work on top of it. The entries are static members, so one set serves
 * the whole process, while the effect of a call lands in the context current on the calling
 * thread. OpenGL is a state machine, so order matters: a bind, mode or active-unit call selects a
 * target, and later calls edit or draw with whatever is selected at that moment. The parameter
 * lists here are the contract an engine has to match. Several functions share the same C types
 * with different meanings, so the compiler will not catch a mix-up.
 */
#ifndef KYGRAPHICSABSTRACTIONLAYER_H
#define KYGRAPHICSABSTRACTIONLAYER_H

#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyString.h"

/// A graphics-library enumerant (GL_DEPTH_TEST, GL_CCW, ...), 32 bits.
typedef unsigned int kyEnum;
/// A mask of graphics-library attribute bits (PushAttrib, readBackState).
typedef unsigned int kyEnumBits;

/// The graphics entry points of the libraries: one function-pointer variable
/// per graphics-library function, named imp_ky + the function's name without
/// "gl" and without an extension suffix, with the function's parameters in
/// order (enumerants kyEnum, booleans unsigned bytes, counts, sizes and
/// offsets 32-bit, the uniform-array setters taking non-constant pointers).
///
/// Nothing in the libraries calls the graphics library itself: the active
/// engine (kyGraphicsEngine) fills these entries when it is activated, and
/// they act on the graphics context current on the calling thread. A caller
/// loads a pointer and calls it without testing for null; the entries of a
/// gated family are called only after the caller has tested the capability
/// flag named with the family. All entries start null; deselecting an engine
/// leaves them as the last engine wrote them.
class KYGRAPH_EXPORT kyGraphicsAbstractionLayer
{
public:
    /// The number of entries.
    static constexpr unsigned int ENTRY_COUNT = 291;

    // Assembly programs (GL_ARB_vertex_program, GL_ARB_fragment_program): s_vertex_program, or s_vertex_shader for the vertex-attribute entries.
    static void (*imp_kyVertexAttrib4Nuiv)(unsigned int index, const unsigned int* v);
    // The buffer bound to GL_ARRAY_BUFFER at the time of this call is captured with the pointer.
    // With a buffer bound, pointer is a byte offset into it; with none, it is a client address
    // that must stay valid until the draw. A non-zero normalized scales integer data, so an
    // unsigned byte 255 arrives as 1.0 rather than 255.0.
    static void (*imp_kyVertexAttribPointer)(unsigned int index, int size, kyEnum type, unsigned char normalized, int stride, const void* pointer);
    static void (*imp_kyEnableVertexAttribArray)(unsigned int index);
    // An array left enabled is still read by the next draw, even one whose geometry does not
    // supply it, so its pointer must remain valid or the array must be disabled first.
    static void (*imp_kyDisableVertexAttribArray)(unsigned int index);
    // Loads text into the program bound to target, so BindProgram comes first. The length is
    // explicit, so string needs no terminator. There is no return value: a rejected program shows
    // up through GetError, and GL_PROGRAM_ERROR_POSITION_ARB gives the offset of the mistake.
    static void (*imp_kyProgramString)(kyEnum target, kyEnum format, int len, const void* string);
    static void (*imp_kyBindProgram)(kyEnum target, unsigned int program);
    static void (*imp_kyDeletePrograms)(int n, const unsigned int* programs);
    static void (*imp_kyGenPrograms)(int n, unsigned int* programs);
    // Environment parameters belong to the target and are seen by every program bound to it, so a
    // value set for one program stays in place for the next.
    static void (*imp_kyProgramEnvParameter4d)(kyEnum target, unsigned int index, double x, double y, double z, double w);
    static void (*imp_kyProgramEnvParameter4dv)(kyEnum target, unsigned int index, const double* params);
    static void (*imp_kyProgramEnvParameter4f)(kyEnum target, unsigned int index, float x, float y, float z, float w);
    static void (*imp_kyProgramEnvParameter4fv)(kyEnum target, unsigned int index, const float* params);
    // Local parameters belong to the program object bound at the time of the call. They survive
    // rebinding, but setting them before the bind changes the previously bound program instead.
    static void (*imp_kyProgramLocalParameter4d)(kyEnum target, unsigned int index, double x, double y, double z, double w);
    static void (*imp_kyProgramLocalParameter4dv)(kyEnum target, unsigned int index, const double* params);
    static void (*imp_kyProgramLocalParameter4f)(kyEnum target, unsigned int index, float x, float y, float z, float w);
    static void (*imp_kyProgramLocalParameter4fv)(kyEnum target, unsigned int index, const float* params);
    static void (*imp_kyGetProgramEnvParameterdv)(kyEnum target, unsigned int index, double* params);
    static void (*imp_kyGetProgramEnvParameterfv)(kyEnum target, unsigned int index, float* params);
    static void (*imp_kyGetProgramLocalParameterdv)(kyEnum target, unsigned int index, double* params);
    static void (*imp_kyGetProgramLocalParameterfv)(kyEnum target, unsigned int index, float* params);
    static void (*imp_kyGetProgramiv)(kyEnum target, kyEnum pname, int* params);
    // Writes the source without a terminating zero. Query GL_PROGRAM_LENGTH_ARB with GetProgramiv
    // first and allocate one byte more if the text is to be used as a C string.
    static void (*imp_kyGetProgramString)(kyEnum target, kyEnum pname, void* string);
    static void (*imp_kyGetVertexAttribdv)(unsigned int index, kyEnum pname, double* params);
    static void (*imp_kyGetVertexAttribfv)(unsigned int index, kyEnum pname, float* params);
    static void (*imp_kyGetVertexAttribiv)(unsigned int index, kyEnum pname, int* params);
    static void (*imp_kyGetVertexAttribPointerv)(unsigned int index, kyEnum pname, void** pointer);
    static unsigned char (*imp_kyIsProgram)(unsigned int program);

    // Shader objects and uniforms (GL_ARB_shader_objects, GL_ARB_vertex_shader): s_shader_objects / s_vertex_shader / s_fragment_shader.
    static void (*imp_kyBindAttribLocation)(unsigned int programObj, unsigned int index, const char* name);
    // index counts the active attributes from 0 and is not the attribute's location; pass the
    // returned name to GetAttribLocation for that.
    static void (*imp_kyGetActiveAttrib)(unsigned int programObj, unsigned int index, int maxLength, int* length, int* size, kyEnum* type, char* name);
    static int (*imp_kyGetAttribLocation)(unsigned int programObj, const char* name);
    // Shader and program objects share this one delete call. A shader still attached to a program,
    // or a program still current in a context, is only marked and goes away when the last use
    // ends.
    static void (*imp_kyDeleteObject)(unsigned int obj);
    static unsigned int (*imp_kyGetHandle)(kyEnum pname);
    static void (*imp_kyDetachObject)(unsigned int containerObj, unsigned int attachedObj);
    static unsigned int (*imp_kyCreateShaderObject)(kyEnum shaderType);
    // Replaces any earlier source and copies the strings, so the caller may free them afterwards.
    // A null length means that each string ends with a zero; otherwise it holds one length per
    // string, and a negative entry marks a zero-terminated one.
    static void (*imp_kyShaderSource)(unsigned int shaderObj, int count, const char** string, const int* length);
    // Failure is not reported by the call itself. Read GL_OBJECT_COMPILE_STATUS_ARB with
    // GetObjectParameteriv and the messages with GetInfoLog.
    static void (*imp_kyCompileShader)(unsigned int shaderObj);
    static unsigned int (*imp_kyCreateProgramObject)();
    static void (*imp_kyAttachObject)(unsigned int containerObj, unsigned int obj);
    // Attribute bindings made with BindAttribLocation take effect here, not when they are made. A
    // successful link also resets the uniforms and may move their locations, so cached locations
    // must be looked up again and values sent again.
    static void (*imp_kyLinkProgram)(unsigned int programObj);
    // Program 0 returns to fixed-function processing. The uniform setters below take no program
    // argument and write to whichever program is current, so this call has to precede them.
    static void (*imp_kyUseProgramObject)(unsigned int programObj);
    static void (*imp_kyValidateProgram)(unsigned int programObj);
    // A location of -1 is ignored without an error, so a uniform the linker dropped as unused
    // needs no special case. Any other location must come from the current program.
    static void (*imp_kyUniform1f)(int location, float v0);
    static void (*imp_kyUniform2f)(int location, float v0, float v1);
    static void (*imp_kyUniform3f)(int location, float v0, float v1, float v2);
    static void (*imp_kyUniform4f)(int location, float v0, float v1, float v2, float v3);
    // Samplers are set with this entry or Uniform1iv, and the value is the texture unit number,
    // not the texture name or the GL_TEXTURE0 enumerant: unit 2 is sent as 2.
    static void (*imp_kyUniform1i)(int location, int v0);
    static void (*imp_kyUniform2i)(int location, int v0, int v1);
    static void (*imp_kyUniform3i)(int location, int v0, int v1, int v2);
    static void (*imp_kyUniform4i)(int location, int v0, int v1, int v2, int v3);
    // count is the number of array elements, not of floats. Uniform4fv with count 3 therefore
    // reads 12 floats, and Uniform1fv with count 3 reads 3. Use count 1 for a uniform that is not
    // an array.
    static void (*imp_kyUniform1fv)(int location, int count, float* value);
    static void (*imp_kyUniform2fv)(int location, int count, float* value);
    static void (*imp_kyUniform3fv)(int location, int count, float* value);
    static void (*imp_kyUniform4fv)(int location, int count, float* value);
    static void (*imp_kyUniform1iv)(int location, int count, int* value);
    static void (*imp_kyUniform2iv)(int location, int count, int* value);
    static void (*imp_kyUniform3iv)(int location, int count, int* value);
    static void (*imp_kyUniform4iv)(int location, int count, int* value);
    // count is the number of matrices: UniformMatrix3fv with count 2 reads 18 floats. With
    // transpose 0 the values are taken column by column; a non-zero value makes the library read
    // them row by row.
    static void (*imp_kyUniformMatrix2fv)(int location, int count, unsigned char transpose, float* value);
    static void (*imp_kyUniformMatrix3fv)(int location, int count, unsigned char transpose, float* value);
    static void (*imp_kyUniformMatrix4fv)(int location, int count, unsigned char transpose, float* value);
    static void (*imp_kyGetObjectParameterfv)(unsigned int obj, kyEnum pname, float* params);
    static void (*imp_kyGetObjectParameteriv)(unsigned int obj, kyEnum pname, int* params);
    // maxLength includes the terminating zero, while the length written back does not. Size the
    // buffer from GL_OBJECT_INFO_LOG_LENGTH_ARB, which does count the zero.
    static void (*imp_kyGetInfoLog)(unsigned int obj, int maxLength, int* length, char* infoLog);
    static void (*imp_kyGetAttachedObjects)(unsigned int containerObj, int maxCount, int* count, unsigned int* obj);
    // The program must have been linked successfully. The result is -1 for a name that is not an
    // active uniform, which includes one declared in the source but not used.
    static int (*imp_kyGetUniformLocation)(unsigned int programObj, const char* name);
    static void (*imp_kyGetActiveUniform)(unsigned int programObj, unsigned int index, int maxLength, int* length, int* size, kyEnum* type, char* name);
    static void (*imp_kyGetUniformfv)(unsigned int programObj, int location, float* params);
    static void (*imp_kyGetUniformiv)(unsigned int programObj, int location, int* params);
    static void (*imp_kyGetShaderSource)(unsigned int obj, int maxLength, int* length, char* source);

    // Buffer objects (GL_ARB_vertex_buffer_object): s_vertex_buffer_object. Sizes and offsets are 32-bit.
    static void (*imp_kyBindBuffer)(kyEnum target, unsigned int buffer);
    // Deleting a buffer bound in the current context reverts that binding to 0, after which
    // pointer arguments are read as client addresses again. Zeros in the list are skipped.
    static void (*imp_kyDeleteBuffers)(int n, const unsigned int* buffers);
    static void (*imp_kyGenBuffers)(int n, unsigned int* buffers);
    static unsigned char (*imp_kyIsBuffer)(unsigned int buffer);
    // Creates new storage for the bound buffer and discards the old contents, even when the size
    // is unchanged. Null data reserves the room but leaves the contents undefined. With the 32-bit
    // size, one buffer can hold at most 2147483647 bytes.
    static void (*imp_kyBufferData)(kyEnum target, int size, const void* data, kyEnum usage);
    // Overwrites part of existing storage and cannot enlarge it: offset plus size must not exceed
    // the size given to BufferData. With a 100-byte buffer, offset 80 and size 20 fit, but size 21
    // raises an error and changes nothing.
    static void (*imp_kyBufferSubData)(kyEnum target, int offset, int size, const void* data);
    static void (*imp_kyGetBufferSubData)(kyEnum target, int offset, int size, void* data);
    // Returns null on failure, so test the result before writing. The buffer must be unmapped
    // before a draw or BufferSubData uses it.
    static void* (*imp_kyMapBuffer)(kyEnum target, kyEnum access);
    // A zero result means the contents were lost while mapped, for instance after a display mode
    // change, and the data has to be uploaded again. The pointer from MapBuffer is invalid after
    // this call either way.
    static unsigned char (*imp_kyUnmapBuffer)(kyEnum target);
    static void (*imp_kyGetBufferParameteriv)(kyEnum target, kyEnum pname, int* params);
    static void (*imp_kyGetBufferPointerv)(kyEnum target, kyEnum pname, void** params);

    // Frame buffer objects (GL_EXT_framebuffer_object): s_frame_buffer_object.
    static unsigned char (*imp_kyIsRenderbuffer)(unsigned int renderbuffer);
    static void (*imp_kyBindRenderbuffer)(kyEnum target, unsigned int renderbuffer);
    static void (*imp_kyDeleteRenderbuffers)(int n, const unsigned int* renderbuffers);
    static void (*imp_kyGenRenderbuffers)(int n, unsigned int* renderbuffers);
    static void (*imp_kyRenderbufferStorage)(kyEnum target, kyEnum internalformat, int width, int height);
    static void (*imp_kyGetRenderbufferParameteriv)(kyEnum target, kyEnum pname, int* params);
    static unsigned char (*imp_kyIsFramebuffer)(unsigned int framebuffer);
    // Framebuffer 0 is the window's own. The attachment calls below act on the bound framebuffer,
    // so they need a non-zero one bound first.
    static void (*imp_kyBindFramebuffer)(kyEnum target, unsigned int framebuffer);
    static void (*imp_kyDeleteFramebuffers)(int n, const unsigned int* framebuffers);
    static void (*imp_kyGenFramebuffers)(int n, unsigned int* framebuffers);
    // Call it after the attachments are set and before drawing: rendering to or clearing an
    // incomplete framebuffer raises an error and produces nothing. Completeness also depends on
    // the implementation's supported format combinations.
    static kyEnum (*imp_kyCheckFramebufferStatus)(kyEnum target);
    static void (*imp_kyFramebufferTexture1D)(kyEnum target, kyEnum attachment, kyEnum textarget, unsigned int texture, int level);
    static void (*imp_kyFramebufferTexture2D)(kyEnum target, kyEnum attachment, kyEnum textarget, unsigned int texture, int level);
    static void (*imp_kyFramebufferTexture3D)(kyEnum target, kyEnum attachment, kyEnum textarget, unsigned int texture, int level, int zoffset);
    static void (*imp_kyFramebufferRenderbuffer)(kyEnum target, kyEnum attachment, kyEnum renderbuffertarget, unsigned int renderbuffer);
    static void (*imp_kyGetFramebufferAttachmentParameteriv)(kyEnum target, kyEnum attachment, kyEnum pname, int* params);
    // Rebuilds the smaller levels from the base level of the texture bound to target. It has to be
    // repeated after rendering into the base level, or minified views keep showing the older
    // image.
    static void (*imp_kyGenerateMipmap)(kyEnum target);

    // Multisampled frame buffers (GL_EXT_framebuffer_multisample): s_multisample_fbo.
    static void (*imp_kyRenderbufferStorageMultisample)(kyEnum target, int samples, kyEnum internalformat, int width, int height);
    // Copies from the framebuffer bound for reading to the one bound for drawing. When the mask
    // includes depth or stencil, the filter must be GL_NEAREST. A multisampled source also needs
    // source and destination rectangles of equal size.
    static void (*imp_kyBlitFramebuffer)(int srcX0, int srcY0, int srcX1, int srcY1, int dstX0, int dstY0, int dstX1, int dstY1, unsigned int mask, kyEnum filter);

    // Geometry shaders (GL_EXT_geometry_shader4): s_geometry_shader.
    static void (*imp_kyProgramParameteri)(unsigned int program, kyEnum pname, int value);
    // Attaches a whole level, including all layers of a layered texture, so that a geometry shader
    // can choose the layer through gl_Layer. The next two entries attach a single layer or cube
    // face instead.
    static void (*imp_kyFramebufferTexture)(kyEnum target, kyEnum attachment, unsigned int texture, int level);
    static void (*imp_kyFramebufferTextureLayer)(kyEnum target, kyEnum attachment, unsigned int texture, int level, int layer);
    static void (*imp_kyFramebufferTextureFace)(kyEnum target, kyEnum attachment, unsigned int texture, int level, kyEnum face);

    // Instanced drawing (GL_EXT_draw_instanced): s_draw_instanced.
    static void (*imp_kyDrawArraysInstanced)(kyEnum mode, int first, int count, int primcount);
    // Each instance reads the same vertices; only gl_InstanceIDEXT differs, running from 0 to
    // primcount - 1. With primcount 3 the shader sees 0, 1 and 2.
    static void (*imp_kyDrawElementsInstanced)(kyEnum mode, int count, kyEnum type, const void* indices, int primcount);

    // Stencil per face: s_separate_stencil for these two,
    static void (*imp_kyStencilOpSeparate)(kyEnum face, kyEnum sfail, kyEnum dpfail, kyEnum dppass);
    // Takes a front function and a back function that share one ref and mask. The OpenGL 2.0
    // function of the same name takes a face and a function in these two places, with identical C
    // types, so assigning that one here would compile but misread both arguments.
    static void (*imp_kyStencilFuncSeparate)(kyEnum frontfunc, kyEnum backfunc, int ref, unsigned int mask);

    // and s_two_sided_stencil for this one.
    static void (*imp_kyActiveStencilFace)(kyEnum face);

    // Core library (OpenGL 1.1 and what the gates add): TexImage3D and TexSubImage3D need s_has_3d_texture or s_texture_3d, the Compressed entries s_compressed_textures, ActiveTexture and ClientActiveTexture s_multitexture, LockArrays and UnlockArrays s_compiled_vertex_array, PolygonOffset s_polygon_offset. Frustumf, Orthof and DepthRangef are for engines with single-precision forms; GraphicsErrorDescription is no library function but the text of an error code.
    static void (*imp_kyFlush)();
    static void (*imp_kyFinish)();
    static kyString (*imp_kyGraphicsErrorDescription)(unsigned int code);
    // Between Begin and End the library accepts little more than vertex data. State changes, binds
    // and GetError belong outside the pair.
    static void (*imp_kyBegin)(kyEnum mode);
    static void (*imp_kyEnd)();
    static void (*imp_kyEnable)(kyEnum cap);
    static void (*imp_kyDisable)(kyEnum cap);
    static void (*imp_kyEnableClientState)(kyEnum array);
    static void (*imp_kyDisableClientState)(kyEnum array);
    static void (*imp_kyHint)(kyEnum target, kyEnum mode);
    // Multiplies the current matrix rather than replacing it, so LoadIdentity normally comes first
    // in projection mode. zNear and zFar must both be above 0; Ortho has no such limit.
    static void (*imp_kyFrustum)(double left, double right, double bottom, double top, double zNear, double zFar);
    static void (*imp_kyFrustumf)(float left, float right, float bottom, float top, float zNear, float zFar);
    static void (*imp_kyOrtho)(double left, double right, double bottom, double top, double zNear, double zFar);
    static void (*imp_kyOrthof)(float left, float right, float bottom, float top, float zNear, float zFar);
    static void (*imp_kyViewport)(int x, int y, int width, int height);
    static void (*imp_kyScissor)(int x, int y, int width, int height);
    static void (*imp_kyDepthRange)(double zNear, double zFar);
    static void (*imp_kyDepthRangef)(float zNear, float zFar);
    static void (*imp_kyColor4d)(double red, double green, double blue, double alpha);
    static void (*imp_kyColor4f)(float red, float green, float blue, float alpha);
    static void (*imp_kyColor4dv)(const double* v);
    static void (*imp_kyColor4fv)(const float* v);
    static void (*imp_kyVertex3d)(double x, double y, double z);
    static void (*imp_kyVertex3f)(float x, float y, float z);
    static void (*imp_kyVertex3dv)(const double* v);
    static void (*imp_kyVertex3fv)(const float* v);
    static void (*imp_kyVertex2i)(int x, int y);
    static void (*imp_kyVertex3i)(int x, int y, int z);
    static void (*imp_kyNormal3d)(double nx, double ny, double nz);
    static void (*imp_kyNormal3f)(float nx, float ny, float nz);
    static void (*imp_kyNormal3dv)(const double* v);
    static void (*imp_kyNormal3fv)(const float* v);
    static void (*imp_kyTexCoord2d)(double s, double t);
    static void (*imp_kyTexCoord2f)(float s, float t);
    static void (*imp_kyTexCoord2dv)(const double* v);
    static void (*imp_kyTexCoord2fv)(const float* v);
    static void (*imp_kyEdgeFlag)(unsigned char flag);
    // Selects the stack that the matrix calls below work on. It stays selected, so code that
    // switches to projection must switch back before others load a model-view matrix.
    static void (*imp_kyMatrixMode)(kyEnum mode);
    static void (*imp_kyLoadIdentity)();
    static void (*imp_kyLoadMatrixd)(const double* m);
    // Reads 16 values column by column, so a translation sits in elements 12, 13 and 14.
    static void (*imp_kyLoadMatrixf)(const float* m);
    static void (*imp_kyMultMatrixd)(const double* m);
    // The new matrix goes on the right of the current one, so the transform specified last is
    // applied to vertices first: Translate then Scale scales a vertex and afterwards moves it.
    static void (*imp_kyMultMatrixf)(const float* m);
    // The stack depth is limited, with only 2 levels guaranteed for projection against 32 for
    // model-view. Pushing onto a full stack raises an error and saves nothing, so the matching
    // PopMatrix then restores the wrong level.
    static void (*imp_kyPushMatrix)();
    static void (*imp_kyPopMatrix)();
    static void (*imp_kyRotated)(double angle, double x, double y, double z);
    static void (*imp_kyRotatef)(float angle, float x, float y, float z);
    static void (*imp_kyTranslated)(double x, double y, double z);
    static void (*imp_kyTranslatef)(float x, float y, float z);
    static void (*imp_kyScaled)(double x, double y, double z);
    static void (*imp_kyScalef)(float x, float y, float z);
    static void (*imp_kyPointSize)(float size);
    static void (*imp_kyDrawBuffer)(kyEnum mode);
    static void (*imp_kyReadBuffer)(kyEnum mode);
    static void (*imp_kyLineWidth)(float width);
    // The pattern is read from its lowest bit, and each bit is repeated factor times. Factor 2
    // with pattern 0x00FF draws 16 pixels and then skips 16.
    static void (*imp_kyLineStipple)(int factor, unsigned short pattern);
    static void (*imp_kyPolygonMode)(kyEnum face, kyEnum mode);
    static void (*imp_kyCullFace)(kyEnum mode);
    static void (*imp_kyDepthFunc)(kyEnum func);
    // A zero flag also stops Clear from touching the depth buffer, so depth writes must be enabled
    // before clearing it. ColorMask limits colour clears in the same way.
    static void (*imp_kyDepthMask)(unsigned char flag);
    static void (*imp_kyColorMask)(unsigned char red, unsigned char green, unsigned char blue, unsigned char alpha);
    static void (*imp_kyBlendFunc)(kyEnum sfactor, kyEnum dfactor);
    // Saves server state only; array pointers and client enables are not covered. Each push needs
    // its PopAttrib, since the stack has a limited depth. State changed behind a pop also
    // invalidates any record of what was last sent.
    static void (*imp_kyPushAttrib)(kyEnumBits mask);
    static void (*imp_kyPopAttrib)();
    static void (*imp_kyClearColor)(float red, float green, float blue, float alpha);
    static void (*imp_kyClearDepth)(double depth);
    static void (*imp_kyClearStencil)(int s);
    // Obeys the scissor box and the write masks but not the viewport. With the scissor test
    // enabled, only the box is cleared.
    static void (*imp_kyClear)(unsigned int mask);
    // The reference stands on the left of the comparison, and both sides are masked first. GL_LESS
    // with ref 1 and mask 0xFF passes where the stored value is 3, because 1 < 3, and fails where
    // it is 0.
    static void (*imp_kyStencilFunc)(kyEnum func, int ref, unsigned int mask);
    static void (*imp_kyStencilOp)(kyEnum fail, kyEnum zfail, kyEnum zpass);
    static void (*imp_kyAlphaFunc)(kyEnum func, float ref);
    // Changes the texture bound to target, and the setting stays with that texture. TexEnvi below
    // changes the active texture unit instead and applies to whatever texture is bound there.
    static void (*imp_kyTexParameteri)(kyEnum target, kyEnum pname, int param);
    static void (*imp_kyTexParameterfv)(kyEnum target, kyEnum pname, const float* params);
    static void (*imp_kyTexEnvi)(kyEnum target, kyEnum pname, int param);
    static void (*imp_kyTexEnvfv)(kyEnum target, kyEnum pname, const float* params);
    static void (*imp_kyGetTexLevelParameteriv)(kyEnum target, int level, kyEnum pname, int* params);
    // A GL_EYE_PLANE is transformed by the inverse of the model-view matrix current at this call,
    // so the matrix has to be in place beforehand. Object planes are stored as given.
    static void (*imp_kyTexGenfv)(kyEnum coord, kyEnum pname, const float* params);
    static void (*imp_kyTexGendv)(kyEnum coord, kyEnum pname, const double* params);
    // Row alignment defaults to 4 bytes. An RGB byte image 5 pixels wide has 15 bytes per row, but
    // the library steps 16; tightly packed data needs an alignment of 1. The setting persists for
    // later transfers.
    static void (*imp_kyPixelStorei)(kyEnum pname, int param);
    static void (*imp_kyPixelMapfv)(kyEnum map, int mapsize, const float* values);
    static void (*imp_kyPixelTransferi)(kyEnum pname, int param);
    static void (*imp_kyPixelTransferf)(kyEnum pname, float param);
    static void (*imp_kyTexImage1D)(kyEnum target, int level, int internalFormat, int width, int border, kyEnum format, kyEnum type, const void* pixels);
    static void (*imp_kyTexSubImage1D)(kyEnum target, int level, int xoffset, int width, kyEnum format, kyEnum type, const void* pixels);
    // Replaces the whole level. Null pixels with no unpack buffer bound allocates it with
    // undefined contents, which suits a render target or a later TexSubImage2D.
    static void (*imp_kyTexImage2D)(kyEnum target, int level, int internalFormat, int width, int height, int border, kyEnum format, kyEnum type, const void* pixels);
    static void (*imp_kyTexSubImage2D)(kyEnum target, int level, int xoffset, int yoffset, int width, int height, kyEnum format, kyEnum type, const void* pixels);
    static void (*imp_kyTexImage3D)(kyEnum target, int level, int internalFormat, int width, int height, int depth, int border, kyEnum format, kyEnum type, const void* pixels);
    static void (*imp_kyTexSubImage3D)(kyEnum target, int level, int xoffset, int yoffset, int zoffset, int width, int height, int depth, kyEnum format, kyEnum type, const void* pixels);
    static void (*imp_kyCompressedTexImage1D)(kyEnum target, int level, kyEnum internalformat, int width, int border, int imageSize, const void* data);
    static void (*imp_kyCompressedTexSubImage1D)(kyEnum target, int level, int xoffset, int width, kyEnum format, int imageSize, const void* data);
    // imageSize must match the format and dimensions exactly. For a 10 x 10 DXT1 image, sizes
    // round up to 3 x 3 blocks of 8 bytes, which gives 72.
    static void (*imp_kyCompressedTexImage2D)(kyEnum target, int level, kyEnum internalformat, int width, int height, int border, int imageSize, const void* data);
    static void (*imp_kyCompressedTexSubImage2D)(kyEnum target, int level, int xoffset, int yoffset, int width, int height, kyEnum format, int imageSize, const void* data);
    static void (*imp_kyCompressedTexImage3D)(kyEnum target, int level, kyEnum internalformat, int width, int height, int depth, int border, int imageSize, const void* data);
    static void (*imp_kyCompressedTexSubImage3D)(kyEnum target, int level, int xoffset, int yoffset, int zoffset, int width, int height, int depth, kyEnum format, int imageSize, const void* data);
    // The origin is the lower left corner, so the first row returned is the bottom one. Rows
    // follow the pack alignment, and the buffer must allow for that padding.
    static void (*imp_kyReadPixels)(int x, int y, int width, int height, kyEnum format, kyEnum type, void* pixels);
    static void (*imp_kyDrawPixels)(int width, int height, kyEnum format, kyEnum type, const void* pixels);
    static void (*imp_kyBitmap)(int width, int height, float xorig, float yorig, float xmove, float ymove, const unsigned char* bitmap);
    static void (*imp_kyCopyPixels)(int x, int y, int width, int height, kyEnum type);
    // The position goes through the current matrices. If it is clipped, the raster position
    // becomes invalid and DrawPixels, Bitmap and CopyPixels draw nothing until a valid one is set.
    static void (*imp_kyRasterPos3d)(double x, double y, double z);
    static void (*imp_kyRasterPos3f)(float x, float y, float z);
    static void (*imp_kyGetDoublev)(kyEnum pname, double* params);
    // The caller's array must fit the queried value, as no size is passed: GL_MODELVIEW_MATRIX
    // writes 16 floats, GL_VIEWPORT 4. Queries can also make the driver wait, so avoid them in
    // per-object drawing.
    static void (*imp_kyGetFloatv)(kyEnum pname, float* params);
    static void (*imp_kyGetIntegerv)(kyEnum pname, int* params);
    static void (*imp_kyGetBooleanv)(kyEnum pname, unsigned char* params);
    static const unsigned char* (*imp_kyGetString)(kyEnum name);
    static unsigned char (*imp_kyIsEnabled)(kyEnum cap);
    static void (*imp_kyEdgeFlagPointer)(int stride, const void* pointer);
    // stride is the distance between the starts of neighbouring elements, not the gap between
    // them, and 0 means tightly packed. Three float coordinates followed by four colour bytes need
    // a stride of 16 for both arrays.
    static void (*imp_kyColorPointer)(int size, kyEnum type, int stride, const void* pointer);
    static void (*imp_kyVertexPointer)(int size, kyEnum type, int stride, const void* pointer);
    static void (*imp_kyNormalPointer)(kyEnum type, int stride, const void* pointer);
    static void (*imp_kyIndexPointer)(kyEnum type, int stride, const void* pointer);
    // Applies to the unit chosen with ClientActiveTexture, not the one chosen with ActiveTexture.
    // The same holds for enabling GL_TEXTURE_COORD_ARRAY.
    static void (*imp_kyTexCoordPointer)(int size, kyEnum type, int stride, const void* pointer);
    static void (*imp_kyDrawArrays)(kyEnum mode, int first, int count);
    static void (*imp_kyArrayElement)(int i);
    static void (*imp_kyDrawElements)(kyEnum mode, int count, kyEnum type, const void* indices);
    // start and end are both inclusive bounds on the index values, not positions in the index
    // array. Indices 4, 7 and 5 need start 4 and end 7; an index outside the range gives undefined
    // results.
    static void (*imp_kyDrawRangeElements)(kyEnum mode, unsigned int start, unsigned int end, int count, kyEnum type, const void* indices);
    static void (*imp_kyClientActiveTexture)(kyEnum texture);
    static void (*imp_kyActiveTexture)(kyEnum texture);
    // Reading an error clears it, and several may be pending, so loop until GL_NO_ERROR to start
    // from a known state. The error may stem from any earlier call, not just the last one.
    static kyEnum (*imp_kyGetError)();
    // The first bind of a name fixes its target; binding it to another target later is an error.
    // The binding belongs to the active texture unit.
    static void (*imp_kyBindTexture)(kyEnum target, unsigned int texture);
    static void (*imp_kyGenTextures)(int n, unsigned int* textures);
    static void (*imp_kyDeleteTextures)(int n, const unsigned int* textures);
    static unsigned char (*imp_kyIsTexture)(unsigned int texture);
    static unsigned char (*imp_kyAreTexturesResident)(int n, const unsigned int* textures, unsigned char* residences);
    static void (*imp_kyPrioritizeTextures)(int n, const unsigned int* textures, const float* priorities);
    // GL_POSITION and GL_SPOT_DIRECTION are transformed by the model-view matrix current at this
    // call and stored in eye space. Sending a light under the wrong matrix misplaces it, and
    // changing the matrix afterwards does not move it.
    static void (*imp_kyLightfv)(kyEnum light, kyEnum pname, const float* params);
    static void (*imp_kyLightf)(kyEnum light, kyEnum pname, float param);
    static void (*imp_kyLightModelfv)(kyEnum pname, const float* params);
    static void (*imp_kyLightModeli)(kyEnum pname, int param);
    // The plane is carried into eye space by the model-view matrix current at this call. Points
    // where the equation is at least 0 are kept: for (0, 0, 1, -5), z = 7 gives 2 and stays, while
    // z = 3 gives -2 and is cut.
    static void (*imp_kyClipPlane)(kyEnum plane, const double* equation);
    // kyLoadMatrix also sets this state, so a winding chosen before it is overwritten. A matrix
    // scaling by (-1, 1, 1) has determinant -1 and selects clockwise.
    static void (*imp_kyFrontFace)(kyEnum mode);
    static void (*imp_kyMaterialfv)(kyEnum face, kyEnum pname, const float* params);
    static void (*imp_kyMaterialf)(kyEnum face, kyEnum pname, float param);
    // Choose the face and mode before enabling GL_COLOR_MATERIAL. On enabling, the tracked
    // material colour at once takes the current colour, so with the default mode it could
    // overwrite ambient and diffuse values unexpectedly.
    static void (*imp_kyColorMaterial)(kyEnum face, kyEnum mode);
    static void (*imp_kyShadeModel)(kyEnum mode);
    static void (*imp_kyFogfv)(kyEnum pname, const float* params);
    // Linear fog keeps (end - z) / (end - start) of the fragment's colour. With start 10 and end
    // 110, a distance of 60 gives 0.5; equal start and end leave the result undefined.
    static void (*imp_kyFogf)(kyEnum pname, float param);
    static void (*imp_kyFogiv)(kyEnum pname, const int* params);
    static void (*imp_kyFogi)(kyEnum pname, int param);
    // While locked, the array contents must not change, because the library may reuse transformed
    // vertices. Pair it with UnlockArrays before editing the data.
    static void (*imp_kyLockArrays)(int first, int count);
    static void (*imp_kyUnlockArrays)();
    static void (*imp_kyPolygonOffset)(float factor, float units);
    // Returns the first of range consecutive names, or 0 if none could be reserved. A result of 10
    // for range 3 covers lists 10, 11 and 12, which DeleteLists can release in one call.
    static unsigned int (*imp_kyGenLists)(int range);
    static void (*imp_kyDeleteLists)(unsigned int list, int range);
    // Lists cannot be nested while compiling. Array data is dereferenced and copied at compile
    // time, so later changes to the arrays do not reach the list.
    static void (*imp_kyNewList)(unsigned int list, kyEnum mode);
    static void (*imp_kyEndList)();
    static void (*imp_kyCallList)(unsigned int list);
    static void (*imp_kyCallLists)(int n, kyEnum type, const void* lists);

    // Immediate vertex attributes (GL_ARB_vertex_program): s_vertex_program or s_vertex_shader.
    static void (*imp_kyVertexAttrib1s)(unsigned int index, short x);
    // Components not given become 0, 0 and 1 for y, z and w. Setting attribute 0 between Begin and
    // End emits a vertex, so the other attributes must be set before it.
    static void (*imp_kyVertexAttrib1f)(unsigned int index, float x);
    static void (*imp_kyVertexAttrib1d)(unsigned int index, double x);
    static void (*imp_kyVertexAttrib2s)(unsigned int index, short x, short y);
    static void (*imp_kyVertexAttrib2f)(unsigned int index, float x, float y);
    static void (*imp_kyVertexAttrib2d)(unsigned int index, double x, double y);
    static void (*imp_kyVertexAttrib3s)(unsigned int index, short x, short y, short z);
    static void (*imp_kyVertexAttrib3f)(unsigned int index, float x, float y, float z);
    static void (*imp_kyVertexAttrib3d)(unsigned int index, double x, double y, double z);
    static void (*imp_kyVertexAttrib4s)(unsigned int index, short x, short y, short z, short w);
    static void (*imp_kyVertexAttrib4f)(unsigned int index, float x, float y, float z, float w);
    static void (*imp_kyVertexAttrib4d)(unsigned int index, double x, double y, double z, double w);
    // The N forms scale integers to the unit range: 255 becomes 1.0 and 51 becomes 0.2. This suits
    // byte colours.
    static void (*imp_kyVertexAttrib4Nub)(unsigned int index, unsigned char x, unsigned char y, unsigned char z, unsigned char w);
    static void (*imp_kyVertexAttrib1sv)(unsigned int index, const short* v);
    static void (*imp_kyVertexAttrib1fv)(unsigned int index, const float* v);
    static void (*imp_kyVertexAttrib1dv)(unsigned int index, const double* v);
    static void (*imp_kyVertexAttrib2sv)(unsigned int index, const short* v);
    static void (*imp_kyVertexAttrib2fv)(unsigned int index, const float* v);
    static void (*imp_kyVertexAttrib2dv)(unsigned int index, const double* v);
    static void (*imp_kyVertexAttrib3sv)(unsigned int index, const short* v);
    static void (*imp_kyVertexAttrib3fv)(unsigned int index, const float* v);
    static void (*imp_kyVertexAttrib3dv)(unsigned int index, const double* v);
    static void (*imp_kyVertexAttrib4bv)(unsigned int index, const signed char* v);
    static void (*imp_kyVertexAttrib4sv)(unsigned int index, const short* v);
    static void (*imp_kyVertexAttrib4iv)(unsigned int index, const int* v);
    // Without the N, integers are converted by value, so 255 becomes 255.0. Use this for indices
    // or counts and the N form for colours.
    static void (*imp_kyVertexAttrib4ubv)(unsigned int index, const unsigned char* v);
    static void (*imp_kyVertexAttrib4usv)(unsigned int index, const unsigned short* v);
    static void (*imp_kyVertexAttrib4uiv)(unsigned int index, const unsigned int* v);
    static void (*imp_kyVertexAttrib4fv)(unsigned int index, const float* v);
    static void (*imp_kyVertexAttrib4dv)(unsigned int index, const double* v);
    // Signed normalized data covers -1 to 1: -128 becomes -1.0 and 127 becomes 1.0.
    static void (*imp_kyVertexAttrib4Nbv)(unsigned int index, const signed char* v);
    static void (*imp_kyVertexAttrib4Nsv)(unsigned int index, const short* v);
    static void (*imp_kyVertexAttrib4Niv)(unsigned int index, const int* v);
    static void (*imp_kyVertexAttrib4Nubv)(unsigned int index, const unsigned char* v);
    static void (*imp_kyVertexAttrib4Nusv)(unsigned int index, const unsigned short* v);

    /// Nesting counter of Begin/End pairs; zero, nothing changes it.
    static unsigned int kyBeginEndStack;
};

/// Reads the graphics library's model-view matrix into matrix
/// (GetFloatv GL_MODELVIEW_MATRIX).
KYGRAPH_EXPORT void kyGetModelMatrix(kyMatrix4_<float>& matrix);
/// Reads the graphics library's projection matrix into matrix
/// (GetFloatv GL_PROJECTION_MATRIX).
KYGRAPH_EXPORT void kyGetProjectionMatrix(kyMatrix4_<float>& matrix);
/// Loads matrix as the current matrix (LoadMatrixf), then sets the front
/// face from the sign of its determinant: counter-clockwise when it is above
/// 0, clockwise otherwise (zero, negative, not a number), so that a mirroring
/// matrix keeps the outside of polygons visible under back-face culling.
KYGRAPH_EXPORT void kyLoadMatrix(const kyMatrix4_<float>& matrix);

#endif
