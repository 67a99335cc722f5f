/*
 * Lets tests read graphics calls as text such as VertexAttrib1fv(0x6,ptr). Creating a
 * GraphicsRecorder saves the function pointers of kyGraphicsAbstractionLayer, makes the recorder
 * the active one and points the slots at generated thunks. A thunk turns its arguments into text,
 * passes them to record and returns a zero value without doing any graphics work. The destructor
 * puts the saved pointers back. The active recorder is a single global, so use one recorder at a
 * time, and create and destroy it while no other thread makes graphics calls.
 */
#include "kyGraphicsRecorder.h"

#include "kyGraphicsAbstractionLayer.h"
#include "platform/kyPlatformGraphics.h"

#include <cstddef>
#include <cstdio>
#include <type_traits>

namespace {

// The slots are plain function pointers with no room for an object, so the thunks find their
// recorder here. It is null while no recorder exists, and record then drops the call.
kyTestSupport::GraphicsRecorder* s_activeGraphicsRecorder = nullptr;

/// A name as a template argument.
template <std::size_t N>
struct GraphicsRecorderName
{
    // A string literal cannot itself be a template argument, but an object of this class can. The
    // constructor is implicit and constexpr so that the literal converts in place.
    constexpr GraphicsRecorderName(const char (&text)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            value[i] = text[i];
    }
    // N counts the closing zero, so value works as a C string: "End" gives N = 4. The member has
    // to be public for the class to serve as a template argument.
    char value[N];
};

// Appends one argument, choosing its form by type at compile time: null or ptr for pointers, %g
// for floating point, hex for unsigned and decimal for signed integers. Thus an unsigned 4 reads
// 0x4 and a signed 1 reads 1. Addresses are left out because they change from run to run.
template <class T>
void appendGraphicsArgument(std::string& out, const T& value)
{
    // Ample for one number: the longest 64-bit form is 20 characters in decimal or 18 in hex.
    char text[64];
    if constexpr (std::is_pointer_v<T>)
        std::snprintf(text, sizeof(text), "%s", value ? "ptr" : "null");
    else if constexpr (std::is_floating_point_v<T>)
        std::snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    else if constexpr (std::is_unsigned_v<T>)
        std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    else
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    // An argument writes at least one character, so an empty string means that this is the first
    // and needs no comma.
    if (!out.empty())
        out += ',';
    out += text;
}

// Declared but not defined, so a slot that is not a plain function pointer fails to compile.
template <GraphicsRecorderName Name, class F>
struct GraphicsRecordThunk;

// Takes the slot's type apart into result and arguments, which gives call the very signature the
// slot needs.
template <GraphicsRecorderName Name, class R, class... A>
struct GraphicsRecordThunk<Name, R (*)(A...)>
{
    // Static, so its address fits the slot. Name is part of the type, so two slots with the same
    // signature still get thunks that report different names.
    static R call(A... arguments)
    {
        // The fold over the comma operator runs from left to right, which keeps the arguments in
        // call order: index 2 and a pointer give "0x2,ptr".
        std::string text;
        (appendGraphicsArgument(text, arguments), ...);
        kyTestSupport::GraphicsRecorder::record(Name.value, std::move(text));
        // An integer result is 0 and a pointer result null, and the form is valid for void too.
        // Output parameters are not written, so the caller's variables keep what they held.
        return R();
    }
};

// Builds both the slot's name and the recorded text from one word: Enable fills imp_kyEnable and
// is logged as Enable. The slot's own type picks the thunk's signature.
#define KY_RECORD_ENTRY(X)                                                                                             \
    kyGraphicsAbstractionLayer::imp_ky##X = &GraphicsRecordThunk<#X, decltype(kyGraphicsAbstractionLayer::imp_ky##X)>::call

// Points the slots below at their thunks. A slot added here must also be in the table from
// kyPlatformGraphicsEntries, since the constructor saves and the destructor restores only what
// that table lists. A slot left out here keeps its former function and is not recorded.
void installGraphicsRecordThunks()
{
    KY_RECORD_ENTRY(VertexAttrib4Nuiv);
    KY_RECORD_ENTRY(VertexAttribPointer);
    KY_RECORD_ENTRY(EnableVertexAttribArray);
    KY_RECORD_ENTRY(DisableVertexAttribArray);
    KY_RECORD_ENTRY(ProgramString);
    KY_RECORD_ENTRY(BindProgram);
    KY_RECORD_ENTRY(DeletePrograms);
    // The Gen calls that fill an array log a count and ptr but write no names, so the caller's ids
    // stay as they were.
    KY_RECORD_ENTRY(GenPrograms);
    KY_RECORD_ENTRY(ProgramEnvParameter4d);
    KY_RECORD_ENTRY(ProgramEnvParameter4dv);
    KY_RECORD_ENTRY(ProgramEnvParameter4f);
    KY_RECORD_ENTRY(ProgramEnvParameter4fv);
    KY_RECORD_ENTRY(ProgramLocalParameter4d);
    KY_RECORD_ENTRY(ProgramLocalParameter4dv);
    KY_RECORD_ENTRY(ProgramLocalParameter4f);
    KY_RECORD_ENTRY(ProgramLocalParameter4fv);
    KY_RECORD_ENTRY(GetProgramEnvParameterdv);
    KY_RECORD_ENTRY(GetProgramEnvParameterfv);
    KY_RECORD_ENTRY(GetProgramLocalParameterdv);
    KY_RECORD_ENTRY(GetProgramLocalParameterfv);
    KY_RECORD_ENTRY(GetProgramiv);
    KY_RECORD_ENTRY(GetProgramString);
    KY_RECORD_ENTRY(GetVertexAttribdv);
    KY_RECORD_ENTRY(GetVertexAttribfv);
    KY_RECORD_ENTRY(GetVertexAttribiv);
    KY_RECORD_ENTRY(GetVertexAttribPointerv);
    KY_RECORD_ENTRY(IsProgram);
    KY_RECORD_ENTRY(BindAttribLocation);
    KY_RECORD_ENTRY(GetActiveAttrib);
    // Answers 0, which OpenGL treats as a real location, so a lookup under the recorder looks
    // successful whatever name was asked.
    KY_RECORD_ENTRY(GetAttribLocation);
    KY_RECORD_ENTRY(DeleteObject);
    KY_RECORD_ENTRY(GetHandle);
    KY_RECORD_ENTRY(DetachObject);
    KY_RECORD_ENTRY(CreateShaderObject);
    KY_RECORD_ENTRY(ShaderSource);
    KY_RECORD_ENTRY(CompileShader);
    KY_RECORD_ENTRY(CreateProgramObject);
    KY_RECORD_ENTRY(AttachObject);
    KY_RECORD_ENTRY(LinkProgram);
    KY_RECORD_ENTRY(UseProgramObject);
    KY_RECORD_ENTRY(ValidateProgram);
    KY_RECORD_ENTRY(Uniform1f);
    KY_RECORD_ENTRY(Uniform2f);
    KY_RECORD_ENTRY(Uniform3f);
    KY_RECORD_ENTRY(Uniform4f);
    KY_RECORD_ENTRY(Uniform1i);
    KY_RECORD_ENTRY(Uniform2i);
    KY_RECORD_ENTRY(Uniform3i);
    KY_RECORD_ENTRY(Uniform4i);
    KY_RECORD_ENTRY(Uniform1fv);
    KY_RECORD_ENTRY(Uniform2fv);
    KY_RECORD_ENTRY(Uniform3fv);
    KY_RECORD_ENTRY(Uniform4fv);
    KY_RECORD_ENTRY(Uniform1iv);
    KY_RECORD_ENTRY(Uniform2iv);
    KY_RECORD_ENTRY(Uniform3iv);
    KY_RECORD_ENTRY(Uniform4iv);
    KY_RECORD_ENTRY(UniformMatrix2fv);
    KY_RECORD_ENTRY(UniformMatrix3fv);
    KY_RECORD_ENTRY(UniformMatrix4fv);
    KY_RECORD_ENTRY(GetObjectParameterfv);
    // A compile or link status read through this call is whatever the caller put in the variable
    // beforehand.
    KY_RECORD_ENTRY(GetObjectParameteriv);
    KY_RECORD_ENTRY(GetInfoLog);
    KY_RECORD_ENTRY(GetAttachedObjects);
    KY_RECORD_ENTRY(GetUniformLocation);
    KY_RECORD_ENTRY(GetActiveUniform);
    KY_RECORD_ENTRY(GetUniformfv);
    KY_RECORD_ENTRY(GetUniformiv);
    KY_RECORD_ENTRY(GetShaderSource);
    KY_RECORD_ENTRY(BindBuffer);
    KY_RECORD_ENTRY(DeleteBuffers);
    KY_RECORD_ENTRY(GenBuffers);
    KY_RECORD_ENTRY(IsBuffer);
    KY_RECORD_ENTRY(BufferData);
    KY_RECORD_ENTRY(BufferSubData);
    KY_RECORD_ENTRY(GetBufferSubData);
    // Hands back null, so code that fills a mapped buffer has to cope with a failed mapping when
    // tested here.
    KY_RECORD_ENTRY(MapBuffer);
    KY_RECORD_ENTRY(UnmapBuffer);
    KY_RECORD_ENTRY(GetBufferParameteriv);
    KY_RECORD_ENTRY(GetBufferPointerv);
    KY_RECORD_ENTRY(IsRenderbuffer);
    KY_RECORD_ENTRY(BindRenderbuffer);
    KY_RECORD_ENTRY(DeleteRenderbuffers);
    KY_RECORD_ENTRY(GenRenderbuffers);
    KY_RECORD_ENTRY(RenderbufferStorage);
    KY_RECORD_ENTRY(GetRenderbufferParameteriv);
    KY_RECORD_ENTRY(IsFramebuffer);
    KY_RECORD_ENTRY(BindFramebuffer);
    KY_RECORD_ENTRY(DeleteFramebuffers);
    KY_RECORD_ENTRY(GenFramebuffers);
    // Gives 0, which is not OpenGL's value for a complete framebuffer.
    KY_RECORD_ENTRY(CheckFramebufferStatus);
    KY_RECORD_ENTRY(FramebufferTexture1D);
    KY_RECORD_ENTRY(FramebufferTexture2D);
    KY_RECORD_ENTRY(FramebufferTexture3D);
    KY_RECORD_ENTRY(FramebufferRenderbuffer);
    KY_RECORD_ENTRY(GetFramebufferAttachmentParameteriv);
    KY_RECORD_ENTRY(GenerateMipmap);
    KY_RECORD_ENTRY(RenderbufferStorageMultisample);
    KY_RECORD_ENTRY(BlitFramebuffer);
    KY_RECORD_ENTRY(ProgramParameteri);
    KY_RECORD_ENTRY(FramebufferTexture);
    KY_RECORD_ENTRY(FramebufferTextureLayer);
    KY_RECORD_ENTRY(FramebufferTextureFace);
    KY_RECORD_ENTRY(DrawArraysInstanced);
    KY_RECORD_ENTRY(DrawElementsInstanced);
    KY_RECORD_ENTRY(StencilOpSeparate);
    KY_RECORD_ENTRY(StencilFuncSeparate);
    KY_RECORD_ENTRY(ActiveStencilFace);
    KY_RECORD_ENTRY(Flush);
    KY_RECORD_ENTRY(Finish);
    KY_RECORD_ENTRY(GraphicsErrorDescription);
    KY_RECORD_ENTRY(Begin);
    KY_RECORD_ENTRY(End);
    KY_RECORD_ENTRY(Enable);
    KY_RECORD_ENTRY(Disable);
    KY_RECORD_ENTRY(EnableClientState);
    KY_RECORD_ENTRY(DisableClientState);
    KY_RECORD_ENTRY(Hint);
    KY_RECORD_ENTRY(Frustum);
    KY_RECORD_ENTRY(Frustumf);
    KY_RECORD_ENTRY(Ortho);
    KY_RECORD_ENTRY(Orthof);
    KY_RECORD_ENTRY(Viewport);
    KY_RECORD_ENTRY(Scissor);
    KY_RECORD_ENTRY(DepthRange);
    KY_RECORD_ENTRY(DepthRangef);
    // Float and double are both written with %g, so Color4d and Color4f differ in the log by name
    // alone. Six significant digits are kept: 0.1f reads 0.1.
    KY_RECORD_ENTRY(Color4d);
    KY_RECORD_ENTRY(Color4f);
    KY_RECORD_ENTRY(Color4dv);
    // Vector forms log ptr in place of the numbers, so a test that cares about the values has to
    // check them elsewhere.
    KY_RECORD_ENTRY(Color4fv);
    KY_RECORD_ENTRY(Vertex3d);
    KY_RECORD_ENTRY(Vertex3f);
    KY_RECORD_ENTRY(Vertex3dv);
    KY_RECORD_ENTRY(Vertex3fv);
    KY_RECORD_ENTRY(Vertex2i);
    KY_RECORD_ENTRY(Vertex3i);
    KY_RECORD_ENTRY(Normal3d);
    KY_RECORD_ENTRY(Normal3f);
    KY_RECORD_ENTRY(Normal3dv);
    KY_RECORD_ENTRY(Normal3fv);
    KY_RECORD_ENTRY(TexCoord2d);
    KY_RECORD_ENTRY(TexCoord2f);
    KY_RECORD_ENTRY(TexCoord2dv);
    KY_RECORD_ENTRY(TexCoord2fv);
    KY_RECORD_ENTRY(EdgeFlag);
    KY_RECORD_ENTRY(MatrixMode);
    // Without arguments the text is just the name and empty brackets: LoadIdentity().
    KY_RECORD_ENTRY(LoadIdentity);
    KY_RECORD_ENTRY(LoadMatrixd);
    KY_RECORD_ENTRY(LoadMatrixf);
    KY_RECORD_ENTRY(MultMatrixd);
    KY_RECORD_ENTRY(MultMatrixf);
    KY_RECORD_ENTRY(PushMatrix);
    KY_RECORD_ENTRY(PopMatrix);
    KY_RECORD_ENTRY(Rotated);
    KY_RECORD_ENTRY(Rotatef);
    KY_RECORD_ENTRY(Translated);
    KY_RECORD_ENTRY(Translatef);
    KY_RECORD_ENTRY(Scaled);
    KY_RECORD_ENTRY(Scalef);
    KY_RECORD_ENTRY(PointSize);
    KY_RECORD_ENTRY(DrawBuffer);
    KY_RECORD_ENTRY(ReadBuffer);
    KY_RECORD_ENTRY(LineWidth);
    KY_RECORD_ENTRY(LineStipple);
    KY_RECORD_ENTRY(PolygonMode);
    KY_RECORD_ENTRY(CullFace);
    KY_RECORD_ENTRY(DepthFunc);
    KY_RECORD_ENTRY(DepthMask);
    KY_RECORD_ENTRY(ColorMask);
    KY_RECORD_ENTRY(BlendFunc);
    KY_RECORD_ENTRY(PushAttrib);
    KY_RECORD_ENTRY(PopAttrib);
    KY_RECORD_ENTRY(ClearColor);
    KY_RECORD_ENTRY(ClearDepth);
    KY_RECORD_ENTRY(ClearStencil);
    KY_RECORD_ENTRY(Clear);
    KY_RECORD_ENTRY(StencilFunc);
    KY_RECORD_ENTRY(StencilOp);
    KY_RECORD_ENTRY(AlphaFunc);
    KY_RECORD_ENTRY(TexParameteri);
    KY_RECORD_ENTRY(TexParameterfv);
    KY_RECORD_ENTRY(TexEnvi);
    KY_RECORD_ENTRY(TexEnvfv);
    KY_RECORD_ENTRY(GetTexLevelParameteriv);
    KY_RECORD_ENTRY(TexGenfv);
    KY_RECORD_ENTRY(TexGendv);
    KY_RECORD_ENTRY(PixelStorei);
    KY_RECORD_ENTRY(PixelMapfv);
    KY_RECORD_ENTRY(PixelTransferi);
    KY_RECORD_ENTRY(PixelTransferf);
    // The pixel pointer shows as null or ptr, which tells storage set up without data from a real
    // upload.
    KY_RECORD_ENTRY(TexImage1D);
    KY_RECORD_ENTRY(TexSubImage1D);
    KY_RECORD_ENTRY(TexImage2D);
    KY_RECORD_ENTRY(TexSubImage2D);
    KY_RECORD_ENTRY(TexImage3D);
    KY_RECORD_ENTRY(TexSubImage3D);
    KY_RECORD_ENTRY(CompressedTexImage1D);
    KY_RECORD_ENTRY(CompressedTexSubImage1D);
    KY_RECORD_ENTRY(CompressedTexImage2D);
    KY_RECORD_ENTRY(CompressedTexSubImage2D);
    KY_RECORD_ENTRY(CompressedTexImage3D);
    KY_RECORD_ENTRY(CompressedTexSubImage3D);
    KY_RECORD_ENTRY(ReadPixels);
    KY_RECORD_ENTRY(DrawPixels);
    KY_RECORD_ENTRY(Bitmap);
    KY_RECORD_ENTRY(CopyPixels);
    KY_RECORD_ENTRY(RasterPos3d);
    KY_RECORD_ENTRY(RasterPos3f);
    KY_RECORD_ENTRY(GetDoublev);
    KY_RECORD_ENTRY(GetFloatv);
    KY_RECORD_ENTRY(GetIntegerv);
    KY_RECORD_ENTRY(GetBooleanv);
    // Returns null, not an empty string.
    KY_RECORD_ENTRY(GetString);
    KY_RECORD_ENTRY(IsEnabled);
    KY_RECORD_ENTRY(EdgeFlagPointer);
    KY_RECORD_ENTRY(ColorPointer);
    KY_RECORD_ENTRY(VertexPointer);
    KY_RECORD_ENTRY(NormalPointer);
    KY_RECORD_ENTRY(IndexPointer);
    KY_RECORD_ENTRY(TexCoordPointer);
    KY_RECORD_ENTRY(DrawArrays);
    KY_RECORD_ENTRY(ArrayElement);
    // With an index buffer bound, OpenGL takes the last argument as an offset, so offset 0 is
    // logged as null and other offsets as ptr.
    KY_RECORD_ENTRY(DrawElements);
    KY_RECORD_ENTRY(DrawRangeElements);
    KY_RECORD_ENTRY(ClientActiveTexture);
    KY_RECORD_ENTRY(ActiveTexture);
    // Returns 0, OpenGL's code for no error, so a loop that reads errors until none is left ends
    // after one call.
    KY_RECORD_ENTRY(GetError);
    KY_RECORD_ENTRY(BindTexture);
    KY_RECORD_ENTRY(GenTextures);
    KY_RECORD_ENTRY(DeleteTextures);
    KY_RECORD_ENTRY(IsTexture);
    KY_RECORD_ENTRY(AreTexturesResident);
    KY_RECORD_ENTRY(PrioritizeTextures);
    KY_RECORD_ENTRY(Lightfv);
    KY_RECORD_ENTRY(Lightf);
    KY_RECORD_ENTRY(LightModelfv);
    KY_RECORD_ENTRY(LightModeli);
    KY_RECORD_ENTRY(ClipPlane);
    KY_RECORD_ENTRY(FrontFace);
    KY_RECORD_ENTRY(Materialfv);
    KY_RECORD_ENTRY(Materialf);
    KY_RECORD_ENTRY(ColorMaterial);
    KY_RECORD_ENTRY(ShadeModel);
    KY_RECORD_ENTRY(Fogfv);
    KY_RECORD_ENTRY(Fogf);
    KY_RECORD_ENTRY(Fogiv);
    KY_RECORD_ENTRY(Fogi);
    KY_RECORD_ENTRY(LockArrays);
    KY_RECORD_ENTRY(UnlockArrays);
    KY_RECORD_ENTRY(PolygonOffset);
    // Answers 0, which in OpenGL means that no display lists were made.
    KY_RECORD_ENTRY(GenLists);
    KY_RECORD_ENTRY(DeleteLists);
    KY_RECORD_ENTRY(NewList);
    KY_RECORD_ENTRY(EndList);
    KY_RECORD_ENTRY(CallList);
    KY_RECORD_ENTRY(CallLists);
    KY_RECORD_ENTRY(VertexAttrib1s);
    KY_RECORD_ENTRY(VertexAttrib1f);
    KY_RECORD_ENTRY(VertexAttrib1d);
    KY_RECORD_ENTRY(VertexAttrib2s);
    KY_RECORD_ENTRY(VertexAttrib2f);
    KY_RECORD_ENTRY(VertexAttrib2d);
    KY_RECORD_ENTRY(VertexAttrib3s);
    KY_RECORD_ENTRY(VertexAttrib3f);
    KY_RECORD_ENTRY(VertexAttrib3d);
    KY_RECORD_ENTRY(VertexAttrib4s);
    KY_RECORD_ENTRY(VertexAttrib4f);
    KY_RECORD_ENTRY(VertexAttrib4d);
    KY_RECORD_ENTRY(VertexAttrib4Nub);
    KY_RECORD_ENTRY(VertexAttrib1sv);
    KY_RECORD_ENTRY(VertexAttrib1fv);
    KY_RECORD_ENTRY(VertexAttrib1dv);
    KY_RECORD_ENTRY(VertexAttrib2sv);
    KY_RECORD_ENTRY(VertexAttrib2fv);
    KY_RECORD_ENTRY(VertexAttrib2dv);
    KY_RECORD_ENTRY(VertexAttrib3sv);
    KY_RECORD_ENTRY(VertexAttrib3fv);
    KY_RECORD_ENTRY(VertexAttrib3dv);
    KY_RECORD_ENTRY(VertexAttrib4bv);
    KY_RECORD_ENTRY(VertexAttrib4sv);
    KY_RECORD_ENTRY(VertexAttrib4iv);
    KY_RECORD_ENTRY(VertexAttrib4ubv);
    KY_RECORD_ENTRY(VertexAttrib4usv);
    KY_RECORD_ENTRY(VertexAttrib4uiv);
    KY_RECORD_ENTRY(VertexAttrib4fv);
    KY_RECORD_ENTRY(VertexAttrib4dv);
    KY_RECORD_ENTRY(VertexAttrib4Nbv);
    KY_RECORD_ENTRY(VertexAttrib4Nsv);
    KY_RECORD_ENTRY(VertexAttrib4Niv);
    KY_RECORD_ENTRY(VertexAttrib4Nubv);
    KY_RECORD_ENTRY(VertexAttrib4Nusv);
}

#undef KY_RECORD_ENTRY

} // namespace

namespace kyTestSupport {

// The order matters: the slots are saved before the thunks go in, or the destructor would put
// thunks back. The recorder becomes active before the install, so that the first call through a
// thunk already has somewhere to go.
GraphicsRecorder::GraphicsRecorder()
{
    unsigned int count = 0;
    const kyGraphicsEntry* entries = kyPlatformGraphicsEntries(count);
    // m_saved follows the order of the table, one entry per slot.
    for (unsigned int i = 0; i < count; ++i)
        m_saved.push_back(*entries[i].slot);
    s_activeGraphicsRecorder = this;
    installGraphicsRecordThunks();
}

// Undoes the constructor by position, so the table must have the same entries in the same order as
// when they were saved. The slots are restored before the active pointer is cleared.
GraphicsRecorder::~GraphicsRecorder()
{
    unsigned int count = 0;
    const kyGraphicsEntry* entries = kyPlatformGraphicsEntries(count);
    for (unsigned int i = 0; i < count; ++i)
        *entries[i].slot = m_saved[i];
    s_activeGraphicsRecorder = nullptr;
}

// Returns a copy made under the lock, so a test can compare it while more calls come in.
std::vector<std::string> GraphicsRecorder::calls() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

std::vector<std::string> GraphicsRecorder::names() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> names;
    // Cuts at the first bracket, which record puts after the name: "Enable(0x1)" gives "Enable".
    // Calls made with logging off are missing here, as they left no text.
    for (const std::string& call : m_calls)
        names.push_back(call.substr(0, call.find('(')));
    return names;
}

// Resets the texts and the counter together but leaves the logging switch as it is.
void GraphicsRecorder::clear()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.clear();
    m_count = 0;
}

// Switching off stops the texts from piling up, while the counter goes on.
void GraphicsRecorder::setLogging(bool on)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_logging = on;
}

// Includes calls made with logging off, so it can be larger than the size of calls().
unsigned long long GraphicsRecorder::count() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}

// The thunks' way in. It is static because they have no recorder at hand, and the argument text
// arrives already joined by commas.
void GraphicsRecorder::record(const char* name, std::string&& arguments)
{
    // Read once, so the null check and the use below are about the same recorder.
    GraphicsRecorder* recorder = s_activeGraphicsRecorder;
    if (!recorder)
        return;
    std::lock_guard<std::mutex> guard(recorder->m_mutex);
    ++recorder->m_count;
    // Only the text depends on the switch. Name and arguments are joined here, so VertexAttrib1fv
    // with "0x6,ptr" becomes "VertexAttrib1fv(0x6,ptr)".
    if (recorder->m_logging)
        recorder->m_calls.push_back(std::string(name) + "(" + arguments + ")");
}

} // namespace kyTestSupport
