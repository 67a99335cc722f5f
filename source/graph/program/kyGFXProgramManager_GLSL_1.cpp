/*
 * Compiles GLSL programs for the vertex, geometry and fragment stages, links them and feeds the
 * linked object its uniforms. Each program carries one link record per state-owning context, and
 * activate brings that record up to date step by step: compile, find partners, link, use, upload.
 * The latest GLSL stage requested owns the linked object, and earlier stages only supply their
 * shader to it. Names that are replaced or fail go to one shared delete queue under context ID and
 * serial number, and cleanUpContext later deletes those of the current context.
 */
#include "kyGFXProgramManager_GLSL_1.h"

#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyGFXProgram.h"
#include "implementation/kyGFXProgramDeleteQueue.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMessage.h"
#include "kyPerspCamera.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

KY_DEFINE_TYPE(kyGFXProgramManager_GLSL_1_manager_data, kyReference);
KY_DEFINE_TYPE(kyGFXProgramManager_GLSL_1, kyGFXProgramManager);

namespace {

typedef kyGraphicsAbstractionLayer kyGLSLLayer;

constexpr kyEnum kGLSL_VERTEX_SHADER = 0x8B31;
constexpr kyEnum kGLSL_GEOMETRY_SHADER = 0x8DD9;
constexpr kyEnum kGLSL_FRAGMENT_SHADER = 0x8B30;
constexpr kyEnum kGLSL_COMPILE_STATUS = 0x8B81;
constexpr kyEnum kGLSL_LINK_STATUS = 0x8B82;
constexpr kyEnum kGLSL_INFO_LOG_LENGTH = 0x8B84;
constexpr kyEnum kGLSL_GEOMETRY_VERTICES_OUT = 0x8DDA;
constexpr kyEnum kGLSL_GEOMETRY_INPUT_TYPE = 0x8DDB;
constexpr kyEnum kGLSL_GEOMETRY_OUTPUT_TYPE = 0x8DDC;

kyGFXProgramDeleteQueue& glslDeleteQueue()
{
    // One queue serves every instance of this manager, because deleteProgram fills it without a
    // context and cleanUpContext empties it later.
    static kyGFXProgramDeleteQueue queue;
    return queue;
}

kyContext* glslStateOwner(kyContext* context)
{
    // Contexts that share their graphics objects must also share records and queue entries, so IDs
    // and serial numbers are taken from the owner. A context without an owner stands for itself.
    kyContext* owner = context->getStateOwner();
    return owner ? owner : context;
}

/// A program slot of the context's tables; the stale marker counts as none.
kyGFXProgram* glslSlot(kyArray<kyGFXProgram*>& table, unsigned int type)
{
    if (type >= table.getSize())
        return nullptr;
    kyGFXProgram* program = table.get(type);
    // Null is not above the marker either, so this one comparison covers both an empty and a stale
    // slot, and no caller may dereference a slot without going through here.
    return reinterpret_cast<std::uintptr_t>(program) > kyContext::STALE_MARKER ? program : nullptr;
}

bool glslIsGLSL(kyGFXProgram* program)
{
    // The cast gives null for a null manager as well, so a program that found no manager counts as
    // not GLSL.
    return program && dynamic_cast<kyGFXProgramManager_GLSL_1*>(program->getCurrentManager()) != nullptr;
}

kyGFXProgramManager_GLSL_1_manager_data* glslData(kyGFXProgram* program)
{
    // The result is null both when the program has no data and when the data belong to another
    // kind of manager. The program itself must not be null; callers test it first.
    return dynamic_cast<kyGFXProgramManager_GLSL_1_manager_data*>(program->getManagerData());
}

/// The info log of a shader or program object ("" when it holds at most
/// the terminator).
std::string glslInfoLog(unsigned int object)
{
    int length = 0;
    kyGLSLLayer::imp_kyGetObjectParameteriv(object, kGLSL_INFO_LOG_LENGTH, &length);
    if (length <= 1)
        return std::string();
    // The buffer is zeroed and one byte longer than the reported length, so the text ends properly
    // even if the call writes nothing.
    std::vector<char> text(static_cast<std::size_t>(length) + 1, 0);
    int written = 0;
    kyGLSLLayer::imp_kyGetInfoLog(object, length, &written, text.data());
    return std::string(text.data());
}

/// A setting of "KY_GFX_PROGRAM_SETTINGS" that converts to a number.
bool glslSetting(kyGFXProgram* program, const char* name, int& value)
{
    // On a false result the value is left untouched, so callers must test the result or start from
    // a default of their own.
    if (!program->hasAttribute("KY_GFX_PROGRAM_SETTINGS", name))
        return false;
    const kyDynamicType setting = program->getAttribute("KY_GFX_PROGRAM_SETTINGS", name);
    if (setting.is("num")) {
        value = static_cast<int>(setting.getNumber());
        return true;
    }
    if (setting.is("llnum")) {
        value = static_cast<int>(kyDynamicTypeInt64(setting).getInt64());
        return true;
    }
    if (setting.is("str")) {
        const kyString text = setting.getString();
        double number = 0;
        const char* first = text.getString();
        // Parsing stops at the first character that does not fit, and the rest is ignored: "3.7"
        // gives 3 and "4 points" gives 4, while "points" or a leading blank fails.
        const auto result = std::from_chars(first, first + text.length(), number);
        if (result.ec != std::errc() || result.ptr == first)
            return false;
        value = static_cast<int>(number);
        return true;
    }
    return false;
}

void glslApplySettings(unsigned int programObject, kyGFXProgram* program)
{
    static const struct
    {
        const char* name;
        kyEnum pname;
    } kSettings[] = {{"KY_GFX_GEOMETRY_PROGRAM_INPUT_TYPE", kGLSL_GEOMETRY_INPUT_TYPE},
                     {"KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE", kGLSL_GEOMETRY_OUTPUT_TYPE},
                     {"KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT", kGLSL_GEOMETRY_VERTICES_OUT}};
    // A setting that is absent or not a number is skipped, which leaves the value of the new
    // program object as it is. The parameters count only at the next link, so this has to run
    // before it.
    for (const auto& setting : kSettings) {
        int value = 0;
        if (glslSetting(program, setting.name, value))
            kyGLSLLayer::imp_kyProgramParameteri(programObject, setting.pname, value);
    }
}

/// The layout name of an input primitive type of the settings (null for a
/// type a geometry shader cannot take).
const char* glslLayoutInput(int type)
{
    switch (type) {
    case 0x0000:
        return "points";
    case 0x0001:
        return "lines";
    case 0x000A:
        return "lines_adjacency";
    case 0x0004:
        return "triangles";
    case 0x000C:
        return "triangles_adjacency";
    default:
        return nullptr;
    }
}

/// The layout name of an output primitive type of the settings (null for a
/// type a geometry shader cannot give).
const char* glslLayoutOutput(int type)
{
    switch (type) {
    case 0x0000:
        return "points";
    case 0x0003:
        return "line_strip";
    case 0x0005:
        return "triangle_strip";
    default:
        return nullptr;
    }
}

/// The core form of a geometry program's settings: "layout(<input>) in;"
/// and "layout(<output>, max_vertices = N) out;", one line each, for what
/// the settings give ("" when they give nothing usable).
std::string glslCoreLayout(kyGFXProgram* program)
{
    // Settings of input 4, output 5 and 3 vertices give "layout(triangles) in;" and
    // "layout(triangle_strip, max_vertices = 3) out;". Without an output type the second line is
    // "layout(max_vertices = 3) out;".
    std::string text;
    int input = 0;
    const char* inputName =
        glslSetting(program, "KY_GFX_GEOMETRY_PROGRAM_INPUT_TYPE", input) ? glslLayoutInput(input) : nullptr;
    if (inputName)
        text += std::string("layout(") + inputName + ") in;\n";
    int output = 0;
    const char* outputName =
        glslSetting(program, "KY_GFX_GEOMETRY_PROGRAM_OUTPUT_TYPE", output) ? glslLayoutOutput(output) : nullptr;
    int vertices = 0;
    // A negative count is treated as not given, while 0 is passed on.
    const bool hasVertices = glslSetting(program, "KY_GFX_GEOMETRY_PROGRAM_VERTICES_OUT", vertices) && vertices >= 0;
    if (outputName || hasVertices) {
        text += "layout(";
        if (outputName)
            text += outputName;
        if (outputName && hasVertices)
            text += ", ";
        if (hasVertices)
            text += "max_vertices = " + std::to_string(vertices);
        text += ") out;\n";
    }
    return text;
}

/// Writes layout lines after the first "#version" line of the sources (their
/// concatenation is what the driver compiles), when that version is 1.50 or
/// later; a "#line" after them gives the following line the number it had,
/// so the driver's log counts the script's own lines. Versions before 3.30
/// number the line after "#line n" as n + 1, later ones as n. False when
/// there is no such line (the sources stay as they are).
bool glslInsertLayout(std::vector<std::string>& sources, const std::string& layout)
{
    // Counts the line breaks over all sources, since the driver numbers the lines of the joined
    // text. A source that does not end in a line break shares its last line with the next one, and
    // the count stays put in that case.
    unsigned int linesBefore = 0;
    for (std::string& source : sources) {
        std::size_t lineStart = 0;
        while (lineStart <= source.size()) {
            const std::size_t lineEnd = source.find('\n', lineStart);
            const std::size_t end = lineEnd == std::string::npos ? source.size() : lineEnd;
            std::size_t at = source.find_first_not_of(" \t", lineStart);
            // The search for a non-blank character can run on into the next line or return npos,
            // the largest value; comparing with the line's end rules out both.
            if (at < end && source[at] == '#') {
                at = source.find_first_not_of(" \t", at + 1);
                if (at < end && source.compare(at, 7, "version") == 0) {
                    const char* first = source.data() + at + 7;
                    while (first < source.data() + end && (*first == ' ' || *first == '\t'))
                        ++first;
                    int version = 0;
                    // Reading stops at the first character that is not a digit, so "330 core"
                    // gives 330.
                    const auto parsed = std::from_chars(first, source.data() + end, version);
                    // The first version line decides: a number that cannot be read or is below 150
                    // ends the search, even if another version line follows.
                    if (parsed.ec != std::errc() || version < 150)
                        return false;
                    const unsigned int versionLine = linesBefore + 1;
                    // A version line that ends its source without a line break gets one here, or
                    // the layout text would become part of the directive.
                    std::string text = lineEnd == std::string::npos ? "\n" : "";
                    text += layout;
                    text += "#line " + std::to_string(version >= 330 ? versionLine + 1 : versionLine) + "\n";
                    // GLSL wants the version directive ahead of all other code, so the layout can
                    // go no earlier than directly behind that line.
                    source.insert(lineEnd == std::string::npos ? source.size() : lineEnd + 1, text);
                    return true;
                }
            }
            if (lineEnd == std::string::npos)
                break;
            ++linesBefore;
            lineStart = lineEnd + 1;
        }
    }
    return false;
}

void glslBindAttributes(unsigned int programObject, kyGFXProgram* program)
{
    // Locations bound here take effect at the next link, so this must run between creating the
    // program object and linking it.
    for (auto* node = program->getVertexAttributeIndexList().getFirstNode(); node; node = node->m_next)
        kyGLSLLayer::imp_kyBindAttribLocation(programObject, node->m_item->m_index, node->m_item->m_name.getString());
}

/// Sends every parameter of a list into the program object in use.
void glslUpload(unsigned int programObject, kyRefList<kyGFXProgramParameter>& list)
{
    for (auto* node = list.getFirstNode(); node; node = node->m_next) {
        kyGFXProgramParameter* parameter = node->m_item;
        // An indexed parameter uses its index directly as the uniform location; a named one is
        // looked up in this program object at each upload.
        const int location = parameter->m_indexed
                                 ? static_cast<int>(parameter->m_index)
                                 : kyGLSLLayer::imp_kyGetUniformLocation(programObject, parameter->m_name.getString());
        // A name the linked program does not use has location -1. That is normal for global lists,
        // which serve many programs, so it passes without a message.
        if (location < 0)
            continue;
        const unsigned int perElement = kyGFXProgramParameter::scalarsPerElement(parameter->m_type);
        if (perElement == 0) {
            kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "Faulty type in shader uniform");
            continue;
        }
        // The division drops an incomplete last element: 7 values for a three-part vector are sent
        // as 2 elements and the seventh is left out.
        const int count = static_cast<int>(parameter->m_values.getSize() / perElement);
        // Leaving here also protects the next step, since an empty parameter has no first value to
        // take the address of.
        if (count == 0)
            continue;
        // The address of the first value stands for the whole run, so the values must lie one
        // after another in memory.
        kyFloatInt* data = &parameter->m_values[0];
        float* f = &data->f;
        int* i = &data->i;
        switch (parameter->m_type) {
        case KY_GFX_PARAMETER_INT:
            kyGLSLLayer::imp_kyUniform1iv(location, count, i);
            break;
        case KY_GFX_PARAMETER_FLOAT:
            kyGLSLLayer::imp_kyUniform1fv(location, count, f);
            break;
        case KY_GFX_PARAMETER_VEC2:
            kyGLSLLayer::imp_kyUniform2fv(location, count, f);
            break;
        case KY_GFX_PARAMETER_IVEC2:
            kyGLSLLayer::imp_kyUniform2iv(location, count, i);
            break;
        case KY_GFX_PARAMETER_VEC3:
            kyGLSLLayer::imp_kyUniform3fv(location, count, f);
            break;
        case KY_GFX_PARAMETER_IVEC3:
            kyGLSLLayer::imp_kyUniform3iv(location, count, i);
            break;
        case KY_GFX_PARAMETER_VEC4:
            kyGLSLLayer::imp_kyUniform4fv(location, count, f);
            break;
        case KY_GFX_PARAMETER_IVEC4:
            kyGLSLLayer::imp_kyUniform4iv(location, count, i);
            break;
        case KY_GFX_PARAMETER_MAT2:
            // The 0 means no transposing: matrices are handed over in the order in which they are
            // stored, which OpenGL reads column by column. The same holds for the other matrix
            // calls.
            kyGLSLLayer::imp_kyUniformMatrix2fv(location, count, 0, f);
            break;
        case KY_GFX_PARAMETER_MAT3:
            kyGLSLLayer::imp_kyUniformMatrix3fv(location, count, 0, f);
            break;
        case KY_GFX_PARAMETER_MAT4:
            kyGLSLLayer::imp_kyUniformMatrix4fv(location, count, 0, f);
            break;
        }
    }
}

/// What the built-in uniforms read from the context's camera.
struct kyGLSLCameraValues
{
    // The zero defaults matter: they are what the uniforms receive without a camera, and the
    // perspective sizes keep them for a camera of another kind.
    float m_near = 0.0f;
    float m_far = 0.0f;
    bool m_perspective = false;
    float m_width = 0.0f;
    float m_height = 0.0f;
    float m_widthFactor = 0.0f;
    float m_heightFactor = 0.0f;
};

/// The clip planes and, for a perspective camera, the frustum sizes of the
/// context's camera (the sizes and factors its last render worked out).
void glslCameraValues(kyCamera* camera, kyGLSLCameraValues& values)
{
    values.m_near = camera->getNearClipPlane();
    values.m_far = camera->getFarClipPlane();
    // The type test has to come before the static cast, which checks nothing itself.
    if (camera->isOfType(kyPerspCamera::getClassType())) {
        const kyPerspCamera* persp = static_cast<const kyPerspCamera*>(camera);
        values.m_perspective = true;
        values.m_width = persp->getWidth();
        values.m_height = persp->getHeight();
        values.m_widthFactor = persp->getWidthFactor();
        values.m_heightFactor = persp->getHeightFactor();
    }
}

/// The built-in uniforms of a program object in use, each where the
/// program has a location for it.
void glslBuiltIns(kyContext* context, unsigned int programObject)
{
    auto location = [programObject](const char* name) {
        return kyGLSLLayer::imp_kyGetUniformLocation(programObject, name);
    };
    auto setFloat = [&location](const char* name, float value) {
        const int at = location(name);
        if (at >= 0)
            kyGLSLLayer::imp_kyUniform1f(at, value);
    };
    int at = location("ky_MainTransform");
    if (at >= 0)
        kyGLSLLayer::imp_kyUniformMatrix4fv(at, 1, 0, context->getSceneTransform().m);
    at = location("ky_MainInvertedTransform");
    if (at >= 0)
        kyGLSLLayer::imp_kyUniformMatrix4fv(at, 1, 0, context->getInverseSceneTransform().m);
    at = location("ky_DepthRender");
    if (at >= 0)
        kyGLSLLayer::imp_kyUniform1i(at, context->getDepthRender() ? 1 : 0);
    const double time = context->getFrameTime();
    // The time is split because a float cannot hold a large count of seconds finely enough. A
    // frame time of 90000 gives 3600 here and 1 as the day.
    setFloat("ky_RenderTime", static_cast<float>(std::fmod(time, 86400.0)));
    setFloat("ky_RenderDay", static_cast<float>(static_cast<long long>(time / 86400.0)));
    setFloat("ky_WinWidth", static_cast<float>(context->getViewportWidth()));
    setFloat("ky_WinHeight", static_cast<float>(context->getViewportHeight()));
    setFloat("ky_HalfAlphaStage", static_cast<float>(context->getHalfAlphaPass()));

    // Without a camera the near plane and the perspective width read 0 and
    // the far plane is left as it is.
    kyCamera* camera = context->getCamera();
    kyGLSLCameraValues values;
    if (camera)
        glslCameraValues(camera, values);
    setFloat("ky_CameraNear", values.m_near);
    // An infinite far plane has no number of its own, so the largest float stands in for it.
    if (camera)
        setFloat("ky_CameraFar",
                 context->getInfiniteFarPlane() ? std::numeric_limits<float>::max() : values.m_far);
    setFloat("ky_PerspCamWidth", values.m_width);
    // Without a perspective camera only the width is sent, as 0, so a shader can tell the cases
    // apart by it; the other three uniforms keep their earlier values.
    if (values.m_perspective) {
        setFloat("ky_PerspCamHeight", values.m_height);
        setFloat("ky_PerspCamWidthFact", values.m_widthFactor);
        setFloat("ky_PerspCamHeightFact", values.m_heightFactor);
    }
}

/// Brings an update info up to the context's serial number.
void glslRefresh(kyParameterUpdateInfo& info, unsigned int serial, bool rebuild)
{
    // A changed serial number means that this context ID now stands for a new context, in which
    // nothing has been uploaded or built.
    if (info.m_contextSerialNumber == serial)
        return;
    info.m_contextSerialNumber = serial;
    // Raising the version makes the records' stored versions differ, which triggers the uploads.
    // The rebuild count does the same for compiling, and only local infos ask for that.
    ++info.m_version;
    if (rebuild)
        ++info.m_rebuildCount;
}

} // namespace

kyReference* kyGFXProgramManager_GLSL_1::clone() const { return new kyGFXProgramManager_GLSL_1(); }

bool kyGFXProgramManager_GLSL_1::isManagerFor(kyGFXProgram* program)
{
    const kyString& script = program->getProgramScript();
    // Scripts starting with "!!" are assembly-style programs and are left to other managers. Any
    // other text is accepted, including an empty one or a single "!".
    return !(script.length() >= 2 && script.getString()[0] == '!' && script.getString()[1] == '!');
}

void kyGFXProgramManager_GLSL_1::registerManager()
{
    kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "Registered 'GLSL' GFX Program Manager version %ld.",
                       static_cast<long>(m_version));
}

int kyGFXProgramManager_GLSL_1::cutLogLine(const kyString& log)
{
    // Takes the text between the second and third colon, or up to the end when there is no third.
    // "ERROR: 0:12: message" gives "12" and so 12.
    const std::string text(log.getString());
    const std::size_t first = text.find(':');
    if (first == std::string::npos)
        return -1;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string::npos)
        return -1;
    const std::size_t third = text.find(':', second + 1);
    std::string cut = text.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    // Only a number is a line: a log with words in its place has none.
    const std::size_t begin = cut.find_first_not_of(' ');
    const std::size_t end = cut.find_last_not_of(' ');
    if (begin == std::string::npos)
        return -1;
    cut = cut.substr(begin, end - begin + 1);
    int line = 0;
    const auto result = std::from_chars(cut.data(), cut.data() + cut.size(), line);
    // The number has to fill the whole piece, so "12 x" yields -1 and not 12.
    if (result.ec != std::errc() || result.ptr != cut.data() + cut.size())
        return -1;
    return line;
}

// False sends the caller on to the program's fallback. True means that the linked object is in use
// or, for a vertex or geometry program, that a later stage's object carries its shader; in that
// second case nothing is put to use here.
bool kyGFXProgramManager_GLSL_1::activate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type)
{
    // 1. Target.
    kyEnum target = 0;
    switch (type) {
    case KY_GFX_VERTEX_PROGRAM:
        // A stage the hardware lacks returns without an error text, so the program's error state
        // stays clean and the fallback is simply asked instead.
        if (!kyGraphicsEngine::s_vertex_shader)
            return false;
        target = kGLSL_VERTEX_SHADER;
        break;
    case KY_GFX_GEOMETRY_PROGRAM:
        if (!kyGraphicsEngine::s_geometry_shader)
            return false;
        target = kGLSL_GEOMETRY_SHADER;
        break;
    case KY_GFX_FRAGMENT_PROGRAM:
        if (!kyGraphicsEngine::s_fragment_shader)
            return false;
        target = kGLSL_FRAGMENT_SHADER;
        break;
    default:
        program->setError("Wrong shader target for GLSL Shader", KY_GFX_PROGRAM_ERROR_ERROR, -1);
        return false;
    }
    kyContext* owner = glslStateOwner(context);
    // Records, update infos and queue entries below all use the owner's ID and serial number,
    // never those of the context passed in. Mixing the two would file names under a context that
    // cannot delete them.
    const unsigned int contextID = owner->getContextID();
    const unsigned int serial = owner->getSerialNumber();
    kyGFXProgramDeleteQueue& queue = glslDeleteQueue();

    // 2. Update infos.
    kyParameterUpdateInfo& globalInfo = kyGFXProgram::getGlobalUpdateInfo(contextID, type);
    // Global lists have no shaders of their own, so only their version moves. The local info
    // further down also raises its rebuild count, because shaders compiled for the earlier serial
    // number do not exist in this context.
    glslRefresh(globalInfo, serial, false);
    kyParameterUpdateInfo& commonInfo = kyGFXProgram::getGlobalUpdateInfo(contextID, KY_GFX_COMMON_PROGRAM);
    glslRefresh(commonInfo, serial, false);
    kyParameterUpdateInfo& localInfo = program->getLocalUpdateInfo(contextID);
    glslRefresh(localInfo, serial, true);

    // This is the case on the first activation, and also when the data present were left by a
    // different kind of manager.
    if (!glslData(program))
        resetProgram(program);
    kyGFXProgramGLSLLinkRecord& record = glslData(program)->getRecord(contextID);

    // 3. Recompile check.
    const unsigned char useGlobal = program->useGlobalProgramScripts() ? 1 : 0;
    const unsigned int scriptID = kyGFXProgram::getGlobalProgramScriptUpdateID(type);
    // The script ID is compared only while global scripts are in use, so editing them does not
    // rebuild programs that do without. A new binding reaches this test through the rebuild count.
    if (record.m_contextSerialNumber != serial || record.m_useGlobalScripts != useGlobal ||
        (useGlobal && record.m_scriptUpdateID != scriptID) || record.m_rebuildCount != localInfo.m_rebuildCount) {
        // The old names are queued under the serial number they were made with, not the current
        // one. Otherwise clean-up could delete objects of the new context that happen to have the
        // same names.
        queue.push(contextID, record.m_contextSerialNumber, record.m_shader);
        queue.push(contextID, record.m_contextSerialNumber, record.m_programObject);
        // A fresh record also forgets the partners and the uploaded versions, so nothing from the
        // earlier build is taken for current.
        record = kyGFXProgramGLSLLinkRecord();
        record.m_contextSerialNumber = serial;
        record.m_rebuildCount = localInfo.m_rebuildCount;
        record.m_useGlobalScripts = useGlobal;
        if (useGlobal)
            record.m_scriptUpdateID = scriptID;
    }

    // 4. Compile.
    if (!record.m_shader) {
        record.m_shader = kyGLSLLayer::imp_kyCreateShaderObject(target);
        // Only pointers are collected, so the strings behind them must live until the ShaderSource
        // call. That is why coreScript and coreSources are declared in this scope and not in the
        // inner blocks.
        std::vector<const char*> sources;
        if (record.m_useGlobalScripts) {
            kyDynamicArray<kyString>& scripts = kyGFXProgram::getGlobalProgramScripts(type, false);
            // The global scripts go in front, so that the program's own text can use what they
            // declare.
            for (unsigned int i = 0; i < scripts.getSize(); ++i)
                sources.push_back(scripts[i].getString());
        }
        // Where geometry programs exist in the core form only, a program
        // may carry a text of its own for it.
        kyString coreScript;
        // The stage is not tested, so a vertex or fragment program can carry a core text too. An
        // empty one falls back to the ordinary script.
        if (kyGraphicsEngine::s_geometry_shader_core &&
            program->hasAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_CORE_PROGRAM_SCRIPT"))
            coreScript = program->getAttribute("KY_GFX_PROGRAM_SETTINGS", "KY_GFX_CORE_PROGRAM_SCRIPT").getString();
        sources.push_back(coreScript.isEmpty() ? program->getProgramScript().getString() : coreScript.getString());
        // The core form of geometry shaders takes the settings as layout
        // lines of the script instead of ProgramParameteri calls at link.
        std::vector<std::string> coreSources;
        if (type == KY_GFX_GEOMETRY_PROGRAM && kyGraphicsEngine::s_geometry_shader_core) {
            const std::string layout = glslCoreLayout(program);
            if (!layout.empty()) {
                coreSources.assign(sources.begin(), sources.end());
                if (glslInsertLayout(coreSources, layout)) {
                    // The pointers are taken only after the insertion, which may move a string's
                    // memory. The number of strings is unchanged, because the layout goes into one
                    // of them.
                    for (std::size_t i = 0; i < sources.size(); ++i)
                        sources[i] = coreSources[i].c_str();
                }
            }
        }
        // The null lengths tell the driver that every string ends at its terminator.
        kyGLSLLayer::imp_kyShaderSource(record.m_shader, static_cast<int>(sources.size()), sources.data(), nullptr);
        kyGLSLLayer::imp_kyCompileShader(record.m_shader);
        int status = 0;
        kyGLSLLayer::imp_kyGetObjectParameteriv(record.m_shader, kGLSL_COMPILE_STATUS, &status);
        // The log is read after a successful compile too, since drivers put warnings there.
        const std::string log = glslInfoLog(record.m_shader);
        kyString report;
        if (!log.empty()) {
            static const char* const kFormats[] = {"Vertex Shader:%s", "Geometry Shader:%s", "Fragment Shader:%s"};
            // The table is indexed by the type, so its order must follow the values of the three
            // stages that the switch at the top lets through.
            report = kyString::formatString(kFormats[type], kyString(log.c_str()));
        }
        if (!status) {
            // Error level also stops kyGFXProgram::activate from calling the manager again, so a
            // broken script is not compiled anew every frame.
            program->setError(report.isEmpty() ? kyString("Undefined GLSL error (No Log)") : report,
                              KY_GFX_PROGRAM_ERROR_ERROR, -1);
            queue.push(contextID, serial, record.m_shader);
            record.m_shader = 0;
            return false;
        }
        // An empty report changes nothing in setError, so a compile without a log does not raise
        // the level to warning.
        program->setError(report, KY_GFX_PROGRAM_ERROR_WARNING, -1);
        // The program object was linked with the previous shader, so it is given up and the link
        // step makes a new one.
        queue.push(contextID, serial, record.m_programObject);
        record.m_programObject = 0;
    }

    // 5. Partners.
    kyArray<kyGFXProgram*>& requested = context->getCurrentPrograms();
    kyArray<kyGFXProgram*>& active = context->getActivePrograms();
    kyGFXProgram* fragment = glslSlot(requested, KY_GFX_FRAGMENT_PROGRAM);
    kyGFXProgram* geometry = glslSlot(requested, KY_GFX_GEOMETRY_PROGRAM);
    // A program can sit in two slots at once, and the first test keeps it from being its own
    // partner. A partner that has no data yet has never been activated here, so this program first
    // links an object by itself.
    const bool fragmentIsGLSL = fragment != program && glslIsGLSL(fragment) && glslData(fragment);
    const bool geometryIsGLSL = geometry != program && glslIsGLSL(geometry) && glslData(geometry);

    // A vertex or geometry program linked into a later stage's object: that
    // stage links again when it no longer holds this shader.
    auto linkedInto = [&](kyGFXProgram* owner, unsigned int slot, bool vertexWord) {
        kyGFXProgramGLSLLinkRecord* ownerRecord = glslData(owner)->findRecord(contextID);
        // A missing record counts as 0, which differs from any compiled shader and therefore asks
        // for a new link.
        const unsigned int held =
            ownerRecord ? (vertexWord ? ownerRecord->m_vertexShader : ownerRecord->m_geometryShader) : 0;
        // Suppose this shader was 7 and is now 9 while the later stage still holds 7. Its slot is
        // cleared, and on its next activation takePartner sees 9 instead of 7 and links again.
        if (held != record.m_shader) {
            kyGFXProgram* current = glslSlot(active, slot);
            if (current) {
                current->deactivate(context, static_cast<kyGFXProgramType>(slot));
                active[slot] = nullptr;
            }
        }
        return true;
    };
    // The fragment program comes first: if all three stages are GLSL, its object takes both other
    // shaders. The geometry program's object takes the vertex shader only when there is no such
    // fragment program.
    if (type == KY_GFX_VERTEX_PROGRAM) {
        if (fragmentIsGLSL)
            return linkedInto(fragment, KY_GFX_FRAGMENT_PROGRAM, true);
        if (geometryIsGLSL)
            return linkedInto(geometry, KY_GFX_GEOMETRY_PROGRAM, true);
    } else if (type == KY_GFX_GEOMETRY_PROGRAM && fragmentIsGLSL) {
        return linkedInto(fragment, KY_GFX_FRAGMENT_PROGRAM, false);
    }
    if (type != KY_GFX_VERTEX_PROGRAM) {
        // The partners of the object this program links: a partner whose
        // record has no shader (it failed) is not linked in.
        auto takePartner = [&](unsigned int slot, unsigned int& shaderWord, kyGFXProgram*& partnerWord) {
            kyGFXProgram* partner = glslSlot(requested, slot);
            kyGFXProgramGLSLLinkRecord* partnerRecord =
                (partner && partner != program && glslIsGLSL(partner) && glslData(partner))
                    ? glslData(partner)->findRecord(contextID)
                    : nullptr;
            // The partner's shader comes from its record, so it counts only once compiled in this
            // context. If it is compiled later, its own activation goes through linkedInto and
            // clears this stage's slot.
            const unsigned int shader = partnerRecord ? partnerRecord->m_shader : 0;
            if (shader) {
                // Shader names are compared and not programs, so the same partner with recompiled
                // source is noticed as well.
                if (shader != shaderWord) {
                    queue.push(contextID, serial, record.m_programObject);
                    record.m_programObject = 0;
                    partnerWord = partner;
                    shaderWord = shader;
                }
            } else if (shaderWord) {
                // The partner has gone or failed. Its shader is still attached to the linked
                // object, so that object has to be replaced and not just the fields cleared.
                partnerWord = nullptr;
                shaderWord = 0;
                queue.push(contextID, serial, record.m_programObject);
                record.m_programObject = 0;
            }
        };
        takePartner(KY_GFX_VERTEX_PROGRAM, record.m_vertexShader, record.m_vertexProgram);
        if (type == KY_GFX_FRAGMENT_PROGRAM)
            takePartner(KY_GFX_GEOMETRY_PROGRAM, record.m_geometryShader, record.m_geometryProgram);
    }

    // 6. Link.
    if (!record.m_programObject) {
        const unsigned int programObject = kyGLSLLayer::imp_kyCreateProgramObject();
        // This can be set only by takePartner, which sets the partner program along with it; for a
        // vertex program linking alone both partner shaders are 0.
        if (record.m_vertexShader) {
            kyGLSLLayer::imp_kyAttachObject(programObject, record.m_vertexShader);
            glslBindAttributes(programObject, record.m_vertexProgram);
        }
        if (record.m_geometryShader) {
            kyGLSLLayer::imp_kyAttachObject(programObject, record.m_geometryShader);
            glslBindAttributes(programObject, record.m_geometryProgram);
        }
        kyGLSLLayer::imp_kyAttachObject(programObject, record.m_shader);
        glslBindAttributes(programObject, program);
        // The core form already has these settings in the script as layout lines. Otherwise they
        // must be given before the link, and this program's own come last, so they win over the
        // geometry partner's.
        if (kyGraphicsEngine::s_geometry_shader && !kyGraphicsEngine::s_geometry_shader_core) {
            if (record.m_geometryShader)
                glslApplySettings(programObject, record.m_geometryProgram);
            glslApplySettings(programObject, program);
        }
        kyGLSLLayer::imp_kyLinkProgram(programObject);
        int status = 0;
        kyGLSLLayer::imp_kyGetObjectParameteriv(programObject, kGLSL_LINK_STATUS, &status);
        if (!status) {
            const std::string log = glslInfoLog(programObject);
            if (log.empty()) {
                program->setError("Undefined GLSL error (No Log)", KY_GFX_PROGRAM_ERROR_ERROR, -1);
            } else {
                const kyString text(log.c_str());
                // Link errors try to find a line in the log and get -1 if there is none; compile
                // errors are reported without trying.
                program->setError(text, KY_GFX_PROGRAM_ERROR_ERROR, static_cast<short>(cutLogLine(text)));
            }
            // The object is still in a local variable here, so the record never shows a failed
            // link. The shader is given up as well, which makes the next attempt start from
            // compiling.
            queue.push(contextID, serial, programObject);
            queue.push(contextID, serial, record.m_shader);
            record.m_shader = 0;
            record.m_vertexShader = 0;
            record.m_geometryShader = 0;
            record.m_vertexProgram = nullptr;
            record.m_geometryProgram = nullptr;
            return false;
        }
        record.m_programObject = programObject;
    }

    // 7. Use.
    if (context->getCurrentProgramObject() != record.m_programObject) {
        kyGLSLLayer::imp_kyUseProgramObject(record.m_programObject);
        context->setCurrentProgramObject(record.m_programObject);
    }
    // This runs on every activation, unlike the built-in uniforms below, and must follow the use
    // of the object because the uniform call writes to the one in use.
    if (kyGraphicsEngine::getShaderVersion() == 1.0f) {
        context->setModelViewInverseLocation(
            kyGLSLLayer::imp_kyGetUniformLocation(record.m_programObject, "gl_ModelViewMatrixInverse"));
        const int projection =
            kyGLSLLayer::imp_kyGetUniformLocation(record.m_programObject, "gl_ProjectionMatrixInverse");
        if (projection >= 0)
            kyGLSLLayer::imp_kyUniformMatrix4fv(projection, 1, 0, context->getInverseProjection().m);
    } else {
        context->setModelViewInverseLocation(0);
    }

    // 8. Built-in uniforms, once per frame and program object.
    if (record.m_frameStamp != context->getFrameCounter()) {
        record.m_frameStamp = context->getFrameCounter();
        glslBuiltIns(context, record.m_programObject);
    }

    // 9. Parameters, each list only when its version moved. A partner is
    // read only while it is still in the context's table (the record does
    // not hold it).
    if (record.m_vertexShader && record.m_vertexProgram &&
        record.m_vertexProgram == glslSlot(requested, KY_GFX_VERTEX_PROGRAM)) {
        const unsigned int version = record.m_vertexProgram->getLocalUpdateInfo(contextID).m_version;
        // The test is for a difference, not for greater. If the record holds 4 and the info says
        // 5, the whole list is sent once and 5 is kept.
        if (record.m_vertexLocalVersion != version) {
            record.m_vertexLocalVersion = version;
            glslUpload(record.m_programObject, record.m_vertexProgram->getLocalParameterList());
        }
    }
    if (record.m_geometryShader && record.m_geometryProgram &&
        record.m_geometryProgram == glslSlot(requested, KY_GFX_GEOMETRY_PROGRAM)) {
        const unsigned int version = record.m_geometryProgram->getLocalUpdateInfo(contextID).m_version;
        if (record.m_geometryLocalVersion != version) {
            record.m_geometryLocalVersion = version;
            glslUpload(record.m_programObject, record.m_geometryProgram->getLocalParameterList());
        }
    }
    if (record.m_globalVersion != globalInfo.m_version) {
        record.m_globalVersion = globalInfo.m_version;
        // The list is used without a null test because null comes back only for types above 6, and
        // the switch at the top has turned those away.
        glslUpload(record.m_programObject, *kyGFXProgram::getGlobalParameterList(type));
    }
    if (record.m_commonVersion != commonInfo.m_version) {
        record.m_commonVersion = commonInfo.m_version;
        glslUpload(record.m_programObject, *kyGFXProgram::getGlobalParameterList(KY_GFX_COMMON_PROGRAM));
    }
    // When several lists are sent in one activation, a later one overwrites the same uniform of an
    // earlier one. The program's own parameters come last and so have the final word.
    if (record.m_localVersion != localInfo.m_version) {
        record.m_localVersion = localInfo.m_version;
        glslUpload(record.m_programObject, program->getLocalParameterList());
    }
    return true;
}

bool kyGFXProgramManager_GLSL_1::deactivate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type)
{
    switch (type) {
    case KY_GFX_VERTEX_PROGRAM:
        if (!kyGraphicsEngine::s_vertex_shader)
            return false;
        break;
    case KY_GFX_GEOMETRY_PROGRAM:
        if (!kyGraphicsEngine::s_geometry_shader)
            return false;
        break;
    case KY_GFX_FRAGMENT_PROGRAM:
        if (!kyGraphicsEngine::s_fragment_shader)
            return false;
        break;
    default:
        program->setError("Wrong shader target for GLSL Shader", KY_GFX_PROGRAM_ERROR_ERROR, -1);
        return false;
    }
    // Any object in use is released, whichever program it belongs to: deactivating a vertex
    // program also switches off the fragment program's object it is linked into. A second stage
    // deactivated afterwards finds 0 and makes no call.
    if (context->getCurrentProgramObject() != 0) {
        kyGLSLLayer::imp_kyUseProgramObject(0);
        context->setCurrentProgramObject(0);
    }
    return true;
}

void kyGFXProgramManager_GLSL_1::cleanUpContext(kyContext* context)
{
    kyContext* owner = glslStateOwner(context);
    // The names are deleted in whatever context is current, so the one passed in, or one sharing
    // with its owner, must be current.
    for (unsigned int name : glslDeleteQueue().take(owner->getContextID(), owner->getSerialNumber()))
        kyGLSLLayer::imp_kyDeleteObject(name);
}

void kyGFXProgramManager_GLSL_1::resetProgram(kyGFXProgram* program)
{
    // The new data hold no records, so the next activation compiles from the start. Nothing is
    // queued here; releasing compiled objects is the work of deleteProgram.
    program->setManagerData(new kyGFXProgramManager_GLSL_1_manager_data());
}

void kyGFXProgramManager_GLSL_1::deleteProgram(kyGFXProgram* program)
{
    kyGFXProgramManager_GLSL_1_manager_data* data = glslData(program);
    if (data) {
        kyDynamicArray<kyGFXProgramGLSLLinkRecord>& records = data->getRecords();
        // The index is the owner's context ID, the same key that activate uses. Queuing needs no
        // current context, so a program can be deleted while none is.
        for (unsigned int id = 0; id < records.getSize(); ++id) {
            kyGFXProgramGLSLLinkRecord& record = records[id];
            glslDeleteQueue().push(id, record.m_contextSerialNumber, record.m_shader);
            glslDeleteQueue().push(id, record.m_contextSerialNumber, record.m_programObject);
            // Clearing the names keeps them from being queued twice if something else still holds
            // these data.
            record.m_shader = 0;
            record.m_programObject = 0;
            record.m_vertexShader = 0;
            record.m_geometryShader = 0;
        }
    }
    // Without data, a later activation of this program creates new ones through resetProgram.
    program->setManagerData(nullptr);
}
