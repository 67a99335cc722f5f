// The COLLADA reader: SAX callbacks that file the document's records, the
// number-list scanner, and the scene, geometry and material builders.

#include "kyDaeReader.h"

#include "kyDbManager_BaseTransform.h"
#include "kyDbModelFiles.h"

#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyMaterial.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyStringTokenizer.h"
#include "kyTexEnv.h"
#include "kyTexture.h"
#include "kyTransform.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <unordered_map>

KY_DEFINE_TYPE(kyDaeReader, kyXmlSax);

namespace {

// Bits tested in m_flags, which the constructor copies from the source adapter. They silence
// warnings, make buildPrimitives ignore normal inputs and run optimize on finished geometry; the
// progress bit is only added to the flags of image loads.
constexpr unsigned long long DAE_FLAG_QUIET = 0x1ull;
constexpr unsigned long long DAE_FLAG_NO_PROGRESS = 0x8ull;
constexpr unsigned long long DAE_FLAG_OPTIMIZE = 0x8000000ull;
constexpr unsigned long long DAE_FLAG_NO_NORMALS = 0x4000000000ull;
/// Values read between two progress reports of a number list.
constexpr unsigned int DAE_PROGRESS_STEP = 1u << 16;
/// A list grows in steps of this many values.
constexpr unsigned int DAE_LIST_CHUNK = 10000;

const std::unordered_map<std::string_view, int>& daeElementCodes()
{
    // Built once, on first use, and shared by all readers. The keys are views of string literals,
    // which live as long as the program, so no text is copied. Names must match exactly, including
    // case.
    static const std::unordered_map<std::string_view, int> codes = {
        {"COLLADA", kyDaeReader::E_COLLADA},
        {"extra", kyDaeReader::E_EXTRA},
        {"asset", kyDaeReader::E_ASSET},
        {"version", kyDaeReader::E_VERSION},
        {"profile_COMMON", kyDaeReader::E_PROFILE_COMMON},
        {"library_images", kyDaeReader::E_LIBRARY_IMAGES},
        {"library_materials", kyDaeReader::E_LIBRARY_MATERIALS},
        {"library_effects", kyDaeReader::E_LIBRARY_EFFECTS},
        {"library_geometries", kyDaeReader::E_LIBRARY_GEOMETRIES},
        {"library_visual_scenes", kyDaeReader::E_LIBRARY_VISUAL_SCENES},
        {"visual_scene", kyDaeReader::E_VISUAL_SCENE},
        {"node", kyDaeReader::E_NODE},
        {"instance_visual_scene", kyDaeReader::E_INSTANCE_VISUAL_SCENE},
        {"instance_geometry", kyDaeReader::E_INSTANCE_GEOMETRY},
        {"geometry", kyDaeReader::E_GEOMETRY},
        {"mesh", kyDaeReader::E_MESH},
        {"source", kyDaeReader::E_SOURCE},
        {"float_array", kyDaeReader::E_FLOAT_ARRAY},
        {"accessor", kyDaeReader::E_ACCESSOR},
        {"vertices", kyDaeReader::E_VERTICES},
        {"input", kyDaeReader::E_INPUT},
        {"triangles", kyDaeReader::E_TRIANGLES},
        {"polylist", kyDaeReader::E_POLYLIST},
        {"vcount", kyDaeReader::E_VCOUNT},
        {"p", kyDaeReader::E_P},
        {"image", kyDaeReader::E_IMAGE},
        {"init_from", kyDaeReader::E_INIT_FROM},
        {"material", kyDaeReader::E_MATERIAL},
        {"instance_effect", kyDaeReader::E_INSTANCE_EFFECT},
        {"effect", kyDaeReader::E_EFFECT},
        {"newparam", kyDaeReader::E_NEWPARAM},
        {"surface", kyDaeReader::E_SURFACE},
        {"sampler2D", kyDaeReader::E_SAMPLER2D},
        {"technique", kyDaeReader::E_TECHNIQUE},
        {"texture", kyDaeReader::E_TEXTURE},
        {"diffuse", kyDaeReader::E_DIFFUSE},
        {"translate", kyDaeReader::E_TRANSLATE},
        {"scale", kyDaeReader::E_SCALE},
        {"rotate", kyDaeReader::E_ROTATE},
        {"unit", kyDaeReader::E_UNIT},
        {"up_axis", kyDaeReader::E_UP_AXIS},
    };
    return codes;
}

/// value without the '#' characters at its start.
kyString daeReference(const kyString& value)
{
    // Turns a local reference such as "#mesh1" into "mesh1", the id under which records are filed.
    // The length test keeps an empty value from being read at index 0.
    return value.length() && value.getString()[0] == '#' ? value.strip('#', 1, 0) : value;
}

template <class T>
void daeMake(kyRefPointer<T>& slot)
{
    slot = new T();
}

bool daeIsNumberStart(unsigned short c, bool integer)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || (!integer && c == '.');
}

// Accepts signs anywhere in a run, since one may follow an exponent as in 1e-5. A run such as
// "1-2" therefore gets through here and is refused by the conversion in parseList.
bool daeIsNumberPart(unsigned short c, bool integer)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || (!integer && (c == '.' || c == 'e' || c == 'E'));
}

/// Appends to a list whose growth step doubles with its size, so that a
/// list of millions of values is copied a few times, not thousands.
template <class T>
void daeAppend(kyDynamicArray<T>& list, const T& value)
{
    // From a step of 10000, capacity first goes to 20000. At 20000 values the size exceeds the
    // step, which becomes 20000, so the next growth ends at 40000 and the one after at 80000.
    // Writing at index size appends.
    const unsigned int size = list.getSize();
    if (size == list.getCapacity() && size > list.getChunk())
        list.setChunk(size);
    list[size] = value;
}

bool daeIsSpace(unsigned short c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// A point through a base matrix, divided by w when w is not 1.
kyVec3 daeTransformPoint(const kyMatrix4_<float>& m, float x, float y, float z)
{
    // Points are row vectors here: the translation stands in m[12] to m[14], and each output takes
    // every fourth element. With the Z_UP matrix of upAxisMatrix at meter 1, (0, 0, 1) gives (0,
    // 1, 0).
    float rx = x * m[0] + y * m[4] + z * m[8] + m[12];
    float ry = x * m[1] + y * m[5] + z * m[9] + m[13];
    float rz = x * m[2] + y * m[6] + z * m[10] + m[14];
    const float w = x * m[3] + y * m[7] + z * m[11] + m[15];
    if (!(w == 1.0f)) {
        const float inverse = 1.0f / w;
        rx *= inverse;
        ry *= inverse;
        rz *= inverse;
    }
    return kyVec3(rx, ry, rz);
}

/// The matrix that turns normals as the base matrix turns surfaces: the
/// inverse transpose of its 3 x 3 part (translation and w play no part).
kyMatrix3_<float> daeNormalMatrix(const kyMatrix4_<float>& m)
{
    kyMatrix3_<float> linear;
    // Element 4 * c + r is what input axis c adds to output axis r, so this copy holds the 3 x 3
    // part in column-vector form. daeTransformNormal multiplies in that form, so the two must
    // change together.
    for (unsigned int r = 0; r < 3; ++r)
        for (unsigned int c = 0; c < 3; ++c)
            linear(r, c) = m[4 * c + r];
    kyMatrix3_<float> inverse;
    linear.inverse(inverse);
    return inverse.transpose();
}

kyVec3 daeTransformNormal(const kyMatrix3_<float>& n, float x, float y, float z)
{
    float rx = n(0, 0) * x + n(0, 1) * y + n(0, 2) * z;
    float ry = n(1, 0) * x + n(1, 1) * y + n(1, 2) * z;
    float rz = n(2, 0) * x + n(2, 1) * y + n(2, 2) * z;
    // The inverse transpose alters lengths: a uniform scale of 0.01 makes a normal 100 times
    // longer, and this division removes that. A zero or non-finite length leaves the vector as
    // computed, since 0 / 0 would turn it into NaN.
    const float length = std::sqrt(rx * rx + ry * ry + rz * rz);
    if (length > 0.0f && std::isfinite(length)) {
        rx /= length;
        ry /= length;
        rz /= length;
    }
    return kyVec3(rx, ry, rz);
}

} // namespace

// --- Number lists --------------------------------------------------------------------------------

kyDaeReaderParser::kyDaeReaderParser(kyDaeReader* owner) : m_owner(owner)
{
    useProgress(0);
}

kyDaeReaderParser::~kyDaeReaderParser() = default;

// Consumes one run of number characters. text must hold 64 characters: at most 63 are stored and a
// terminator follows. A longer run is still consumed to its end but reported with length 64, which
// parseList treats as malformed. Returns false when the next character cannot start a number.
bool kyDaeReaderParser::scanNumber(char* text, unsigned int& length, bool integer)
{
    length = 0;
    bool tooLong = false;
    const unsigned int read = readTokensWhile([&](unsigned short c) {
        // Only the first character faces the stricter start test, so an exponent letter cannot
        // open a number.
        if (length == 0 && !tooLong) {
            if (!daeIsNumberStart(c, integer))
                return false;
        } else if (!daeIsNumberPart(c, integer)) {
            return false;
        }
        if (length < 63)
            text[length++] = static_cast<char>(c);
        else
            tooLong = true;
        return true;
    });
    text[length] = 0;
    if (tooLong)
        length = 64; // marks the run as no number
    return read != 0;
}

// Reads numbers separated by white space until a character that cannot start a number, which ends
// the list without an error; the '<' after "1 2 " leaves two values. Values gather in a local
// array and reach target by a swap at the end, so a malformed number leaves target untouched.
template <class T>
kyParseResult kyDaeReaderParser::parseList(kyDynamicArray<T>& target)
{
    constexpr bool integer = !std::is_floating_point_v<T>;
    // Floats are read as doubles and then rounded once to float.
    using Read = std::conditional_t<integer, long long, double>;
    kyDynamicArray<T> values(DAE_LIST_CHUNK);
    char text[64];
    unsigned int length = 0;
    unsigned int sinceReport = 0;
    for (;;) {
        readTokensWhile(daeIsSpace);
        if (!scanNumber(text, length, integer))
            break;
        // std::from_chars refuses a leading plus, so it is stepped over.
        const char* begin = text[0] == '+' ? text + 1 : text;
        Read value = 0;
        const std::from_chars_result result =
            length < 64 ? std::from_chars(begin, text + length, value) : std::from_chars_result{begin, std::errc()};
        // The whole run must convert: "1-2" stops at the sign and 1e999 reports a range error in a
        // float list, and both are refused. For an overlong run the message shows the first 63
        // characters.
        if (length >= 64 || result.ec != std::errc() || result.ptr != text + length) {
            setError("Malformed number '%s'", kyString(text));
            return KY_PARSE_ERROR;
        }
        daeAppend(values, static_cast<T>(value));
        if (++sinceReport == DAE_PROGRESS_STEP) {
            sinceReport = 0;
            m_owner->reportProgress(0);
        }
    }
    target.swap(values);
    target.setChunk(DAE_LIST_CHUNK);
    return KY_PARSE_OK;
}

kyParseResult kyDaeReaderParser::parseFloatList(kyDynamicArray<float>& target)
{
    return parseList(target);
}

kyParseResult kyDaeReaderParser::parseIntegerList(kyDynamicArray<long long>& target)
{
    return parseList(target);
}

// --- Construction --------------------------------------------------------------------------------

kyDaeReader::kyDaeReader(kySerializeAdapter* source) : adapter(source)
{
    // The parser keeps a pointer back to this reader and reports progress through it while it
    // reads long lists. The reader owns the parser, so that pointer is good for the parser's whole
    // use.
    numberParser = std::make_unique<kyDaeReaderParser>(this);
    skipDepth = 0;
    enableNotifyItemType(KY_XML_ATTRIBUTE | KY_XML_ELEMENT_ATTRIBUTE_END | KY_XML_CHAR_DATA | KY_XML_ELEMENT |
                         KY_XML_PI);
    root = new kyTransform(source ? source->getName() : kyString());
    m_flags = source ? source->getAdapterFlags() : 0;
    currentElement = E_DOCUMENT;
    parentElement = E_UNKNOWN;
    elementStack.reserve(100);
    // E_UNKNOWN at the bottom stands for the parent of the document. onElementEnd refuses to pop
    // it, so back() is valid after each pop there.
    elementStack.push_back(parentElement);
    // The null entry at the bottom means "no enclosing node". onElementFinish keeps it, so back()
    // has an entry to return.
    nodeStack.emplace_back();
}

kyDaeReader::~kyDaeReader() = default;

int kyDaeReader::elementCode(const kyString& name) const
{
    const auto& codes = daeElementCodes();
    const auto found = codes.find(std::string_view(name.getString(), name.length()));
    // An unknown name still gets a place on the element stack, so its children do not mistake a
    // grandparent for their parent.
    return found == codes.end() ? E_UNKNOWN : found->second;
}

// --- SAX callbacks -------------------------------------------------------------------------------

bool kyDaeReader::onElementStart(const kyString& name, unsigned int /*level*/)
{
    // Inside a skipped element only the depth is counted. The stacks and current records stay as
    // they are, so onElementEnd must count in the same way.
    if (skipDepth) {
        ++skipDepth;
        return true;
    }
    parentElement = currentElement;
    elementStack.push_back(currentElement);
    currentElement = elementCode(name);
    return onElementBegin();
}

bool kyDaeReader::onElementEnd(const kyString& /*name*/, unsigned int /*level*/)
{
    // When the count falls to zero, this is the end of the technique that began the skipping. Its
    // start was pushed on the stack before the skipping began, so it must go on to the usual
    // finish and pop.
    if (skipDepth) {
        --skipDepth;
        if (skipDepth)
            return true;
    }
    const bool result = onElementFinish();
    // With COLLADA open the stack holds E_UNKNOWN and E_DOCUMENT. Closing it leaves one entry, so
    // one more end tag is reported here.
    if (elementStack.size() < 2) {
        setError("Unbalanced xml tags in collada file");
        return false;
    }
    currentElement = elementStack.back();
    elementStack.pop_back();
    parentElement = elementStack.back();
    return result;
}

// Makes the empty record for an element just opened, before its attributes arrive. onAttribute
// then fills it, onElementAttributeEnd files it under its parent or in a table, and
// onElementFinish drops the current pointer. Materials and effects differ: onAttribute makes their
// records at the first attribute.
bool kyDaeReader::onElementBegin()
{
    switch (currentElement) {
    case E_ASSET:
        daeMake(currentAsset);
        break;
    case E_PROFILE_COMMON:
        daeMake(currentProfile);
        currentProfile->name = "COMMON";
        break;
    case E_VISUAL_SCENE:
        daeMake(currentVisualScene);
        break;
    case E_NODE:
        // For B inside A, parentNode becomes A, A goes on the stack and a new record stands for B.
        // The stacked entry is what onElementFinish restores when B closes.
        parentNode = currentNode;
        nodeStack.emplace_back(currentNode.get());
        daeMake(currentNode);
        break;
    case E_INSTANCE_GEOMETRY:
        daeMake(currentInstanceGeometry);
        break;
    case E_GEOMETRY:
        daeMake(currentGeometry);
        break;
    case E_MESH:
        daeMake(currentMesh);
        break;
    case E_SOURCE:
        daeMake(currentSource);
        break;
    case E_VERTICES:
        daeMake(currentVertices);
        break;
    case E_INPUT:
        daeMake(currentInput);
        break;
    case E_TRIANGLES:
        daeMake(currentTriangles);
        break;
    case E_POLYLIST:
        // Read as a triangle set is, with its <vcount>.
        daeMake(currentPolygons);
        // Both pointers name one record, so attributes, inputs and indices go through
        // currentTriangles for either kind of set; only the vcount list needs currentPolygons.
        currentTriangles = currentPolygons.get();
        break;
    case E_IMAGE:
        daeMake(currentImage);
        break;
    case E_INSTANCE_EFFECT:
        daeMake(currentInstanceEffect);
        // Attached before its url is known: the material refers to the same record that
        // onAttribute fills next.
        if (parentElement == E_MATERIAL && currentMaterial.get())
            currentMaterial->instanceEffect = currentInstanceEffect.get();
        break;
    case E_NEWPARAM:
        daeMake(currentNewparam);
        break;
    case E_SAMPLER2D:
        if (parentElement == E_NEWPARAM && currentNewparam.get())
            currentNewparam->kind = 1;
        break;
    case E_TECHNIQUE:
        daeMake(currentTechnique);
        break;
    case E_TEXTURE:
        daeMake(currentTexture);
        break;
    case E_TRANSLATE:
        daeMake(currentTranslate);
        break;
    default:
        break;
    }
    return true;
}

bool kyDaeReader::onAttribute(const kyString& name, const kyString& value, unsigned int /*level*/)
{
    if (skipDepth)
        return true;
    switch (currentElement) {
    case E_VISUAL_SCENE:
        if (!currentVisualScene.get())
            break;
        if (name == "id")
            currentVisualScene->id = value;
        else if (name == "name")
            currentVisualScene->name = value;
        break;
    case E_INSTANCE_VISUAL_SCENE:
        if (name == "url") {
            // The scene graph is built here, in the middle of parsing, from the records filed so
            // far. The visual scene and the geometries, materials, effects and images it uses must
            // therefore stand earlier in the document. A url with no filed scene builds nothing.
            if (kyDaeScene* scene = visualScenes.find(daeReference(value)))
                buildVisualScene(scene);
        } else if (name == "name") {
            root->setName(value);
        }
        break;
    case E_INSTANCE_GEOMETRY:
        if (!currentInstanceGeometry.get())
            break;
        if (name == "sid")
            currentInstanceGeometry->sid = value;
        else if (name == "name")
            currentInstanceGeometry->name = value;
        else if (name == "url")
            currentInstanceGeometry->url = daeReference(value);
        break;
    case E_GEOMETRY:
        if (!currentGeometry.get())
            break;
        if (name == "id")
            currentGeometry->id = value;
        else if (name == "name")
            currentGeometry->name = value;
        break;
    case E_SOURCE:
        if (currentSource.get() && name == "id")
            currentSource->id = daeReference(value);
        break;
    case E_ACCESSOR:
        if (!currentSource.get())
            break;
        if (name == "count")
            currentSource->count = static_cast<int>(value.num());
        else if (name == "stride")
            currentSource->stride = static_cast<int>(value.num());
        break;
    case E_VERTICES:
        if (currentVertices.get() && name == "id" && currentGeometry.get())
            currentVertices->id = value;
        break;
    case E_INPUT:
        if (!currentInput.get())
            break;
        if (name == "source")
            currentInput->source = daeReference(value);
        else if (name == "semantic")
            currentInput->semantic = value;
        else if (name == "offset")
            currentInput->offset = static_cast<int>(value.num());
        break;
    case E_TRIANGLES:
    case E_POLYLIST:
        if (!currentTriangles.get())
            break;
        if (name == "count")
            currentTriangles->count = static_cast<int>(value.num());
        else if (name == "material")
            currentTriangles->material = value;
        else if (name == "name")
            currentTriangles->name = value;
        break;
    case E_IMAGE:
        if (!currentImage.get())
            break;
        if (name == "id") {
            currentImage->id = value;
            images.enter(value, currentImage.get());
        } else if (name == "name") {
            currentImage->name = value;
        }
        break;
    case E_MATERIAL:
        // The first attribute makes the record, and onElementFinish clears the pointer, so the
        // next material starts a new one. Effects work the same way.
        if (!currentMaterial.get())
            daeMake(currentMaterial);
        if (name == "id") {
            currentMaterial->id = value;
            materials.enter(value, currentMaterial.get());
        } else if (name == "name") {
            currentMaterial->name = value;
        }
        break;
    case E_INSTANCE_EFFECT:
        if (currentInstanceEffect.get() && name == "url")
            currentInstanceEffect->url = daeReference(value);
        break;
    case E_EFFECT:
        if (!currentEffect.get())
            daeMake(currentEffect);
        if (name == "id") {
            currentEffect->id = value;
            effects.enter(value, currentEffect.get());
        }
        break;
    case E_NEWPARAM:
        if (currentNewparam.get() && name == "sid")
            currentNewparam->sid = value;
        break;
    case E_SURFACE:
        if (parentElement == E_NEWPARAM && currentNewparam.get()) {
            currentNewparam->kind = 0;
            currentNewparam->surfaceType = value;
        }
        break;
    case E_TECHNIQUE:
        // A technique that names a profile is passed over with all its contents. The count starts
        // at 1 for the element itself, so its own end tag brings it back to 0.
        if (name == "profile")
            skipDepth = 1;
        else if (name == "id" && currentTechnique.get())
            currentTechnique->id = value;
        break;
    case E_TEXTURE:
        if (!currentTexture.get())
            break;
        if (name == "texture") {
            currentTexture->texture = value;
            // buildMaterialState asks for the key "DIFFUSE"; a texture under another parent is
            // read but not filed.
            if (parentElement == E_DIFFUSE && currentTechnique.get())
                currentTechnique->textures.enter("DIFFUSE", currentTexture.get());
        } else if (name == "texcoord") {
            currentTexture->texcoord = value;
        }
        break;
    case E_UNIT:
        if (currentAsset.get() && name == "meter")
            currentAsset->meter = static_cast<float>(value.real('.'));
        break;
    default:
        break;
    }
    return true;
}

// The start tag is complete here, so keys such as ids are known, while the contents are still to
// come. Filing the record now, by reference, lets its children go on filling it in place.
bool kyDaeReader::onElementAttributeEnd(const kyString& /*name*/, unsigned int /*level*/)
{
    if (skipDepth)
        return true;
    switch (currentElement) {
    case E_ASSET:
        if (!currentAsset.get())
            break;
        // An asset inside a geometry applies to that geometry. One found elsewhere becomes the
        // document's, replacing an earlier one.
        if (currentGeometry.get())
            currentGeometry->asset = currentAsset.get();
        else
            documentAsset = currentAsset.get();
        break;
    case E_PROFILE_COMMON:
        if (currentProfile.get() && currentEffect.get())
            currentEffect->profiles.enter(currentProfile->name, currentProfile.get());
        break;
    case E_VISUAL_SCENE:
        if (currentVisualScene.get())
            visualScenes.enter(currentVisualScene->id, currentVisualScene.get());
        break;
    case E_NODE:
        if (!currentNode.get())
            break;
        // parentNode is null for a top-level node, which then belongs to the scene itself. A
        // node's contents mix child nodes, geometry instances and translations, so buildNode
        // checks the type of each entry.
        if (parentNode.get())
            parentNode->contents.append(currentNode.get());
        else if (currentVisualScene.get())
            currentVisualScene->nodes.append(currentNode.get());
        break;
    case E_INSTANCE_GEOMETRY:
        if (currentInstanceGeometry.get() && currentNode.get())
            currentNode->contents.append(currentInstanceGeometry.get());
        break;
    case E_GEOMETRY:
        if (currentGeometry.get())
            geometries.enter(currentGeometry->id, currentGeometry.get());
        break;
    case E_MESH:
        if (currentMesh.get() && currentGeometry.get())
            currentGeometry->mesh = currentMesh.get();
        break;
    case E_SOURCE:
        if (currentSource.get() && currentMesh.get())
            currentMesh->sources.enter(currentSource->id, currentSource.get());
        break;
    case E_VERTICES:
        if (currentVertices.get() && currentMesh.get())
            currentMesh->vertices = currentVertices.get();
        break;
    case E_INPUT:
        if (!currentInput.get())
            break;
        // Primitive sets and <vertices> both hold inputs, so the open record decides where this
        // one goes. The semantic is the key buildPrimitives searches by, as in "VERTEX" or
        // "POSITION".
        if (currentTriangles.get())
            currentTriangles->inputs.enter(currentInput->semantic, currentInput.get());
        else if (currentVertices.get())
            currentVertices->inputs.enter(currentInput->semantic, currentInput.get());
        break;
    case E_TRIANGLES:
    case E_POLYLIST:
        if (currentTriangles.get() && currentMesh.get())
            currentMesh->primitives.append(currentTriangles.get());
        break;
    case E_NEWPARAM:
        if (parentElement == E_PROFILE_COMMON && currentNewparam.get() && currentProfile.get())
            currentProfile->newparams.enter(currentNewparam->sid, currentNewparam.get());
        break;
    case E_TECHNIQUE:
        // Filed under one fixed key, so buildMaterialState finds the technique without knowing its
        // id.
        if (parentElement == E_PROFILE_COMMON && currentTechnique.get() && currentProfile.get())
            currentProfile->techniques.enter("COMMON", currentTechnique.get());
        break;
    case E_TRANSLATE:
        if (currentTranslate.get() && currentNode.get())
            currentNode->contents.append(currentTranslate.get());
        break;
    default:
        break;
    }
    return true;
}

bool kyDaeReader::onCharData(const kyString& text, unsigned int /*level*/)
{
    if (skipDepth)
        return true;
    switch (currentElement) {
    case E_SOURCE:
        // Under sampler2D a source is plain text naming the surface parameter, which
        // buildMaterialState looks up by sid. In a mesh the same element name holds arrays, so the
        // parent decides.
        if (parentElement == E_SAMPLER2D && currentNewparam.get())
            currentNewparam->samplerSource = text;
        break;
    case E_INIT_FROM:
        if (parentElement == E_IMAGE && currentImage.get())
            currentImage->initFrom = text;
        else if (parentElement == E_SURFACE && currentNewparam.get())
            currentNewparam->initFrom = text;
        break;
    case E_TRANSLATE: {
        if (!currentTranslate.get())
            break;
        kyStringTokenizer tokens(text);
        kyDynamicArray<float> values(100);
        // The lexer gives a sign as a token of its own; it belongs to the
        // number that follows it directly.
        bool negative = false;
        for (;;) {
            const kyLexTokenData token = tokens.getTokenData(1);
            const unsigned int type = token.getType();
            if (type == 0)
                break;
            if (type & (KY_LEX_INTEGER | KY_LEX_REAL | KY_LEX_LONG_INTEGER)) {
                const double value = token.getNumber();
                values[values.getSize()] = static_cast<float>(negative ? -value : value);
                negative = false;
            } else {
                // For "1 -2.5 3" the '-' token sets the flag, 2.5 is stored as -2.5 and the flag
                // is cleared. Another token that is no number clears it too, so a stray sign does
                // not reach a later number.
                negative = (type & KY_LEX_TOKEN) && token.getNumber() == '-';
            }
        }
        // With fewer than three numbers the record keeps its initial values; numbers after the
        // third are ignored.
        if (values.getSize() >= 3) {
            currentTranslate->x = values[0];
            currentTranslate->y = values[1];
            currentTranslate->z = values[2];
        }
        break;
    }
    case E_UP_AXIS:
        if (!currentAsset.get())
            break;
        if (text == "X_UP")
            currentAsset->upAxis = 0;
        else if (text == "Y_UP")
            currentAsset->upAxis = 1;
        else if (text == "Z_UP")
            currentAsset->upAxis = 2;
        break;
    default:
        break;
    }
    return true;
}

// Drops the current pointers so that later attributes or text cannot reach a closed record. Other
// callbacks test these pointers to learn what is open: a null currentGeometry, for instance, sends
// an asset to the document.
bool kyDaeReader::onElementFinish()
{
    switch (currentElement) {
    case E_ASSET:
        currentAsset = nullptr;
        break;
    case E_PROFILE_COMMON:
        currentProfile = nullptr;
        break;
    case E_VISUAL_SCENE:
        currentVisualScene = nullptr;
        break;
    case E_NODE:
        // When C closes in A > B > C, the stacked B becomes the current node again and leaves the
        // stack, and A, now on top, becomes the parent.
        if (nodeStack.size() > 1) {
            currentNode = nodeStack.back();
            nodeStack.pop_back();
        }
        parentNode = nodeStack.back();
        break;
    case E_INSTANCE_GEOMETRY:
        currentInstanceGeometry = nullptr;
        break;
    case E_GEOMETRY:
        currentGeometry = nullptr;
        break;
    case E_MESH:
        currentMesh = nullptr;
        break;
    case E_SOURCE:
        currentSource = nullptr;
        break;
    case E_VERTICES:
        currentVertices = nullptr;
        break;
    case E_INPUT:
        currentInput = nullptr;
        break;
    case E_TRIANGLES:
        currentTriangles = nullptr;
        break;
    case E_POLYLIST:
        currentPolygons = nullptr;
        // The alias made in onElementBegin must go too, or a later input or index list would
        // attach to the closed polylist.
        currentTriangles = nullptr;
        break;
    case E_IMAGE:
        currentImage = nullptr;
        break;
    case E_MATERIAL:
        currentMaterial = nullptr;
        break;
    case E_EFFECT:
        currentEffect = nullptr;
        break;
    case E_NEWPARAM:
        currentNewparam = nullptr;
        break;
    case E_TECHNIQUE:
        currentTechnique = nullptr;
        break;
    case E_TEXTURE:
        currentTexture = nullptr;
        break;
    case E_TRANSLATE:
        currentTranslate = nullptr;
        break;
    default:
        break;
    }
    return true;
}

// --- Number-list elements -------------------------------------------------------------------------

template <class Read>
kyParseResult kyDaeReader::readList(Read read)
{
    // An empty-element tag has no contents: reading on would take the
    // document's next characters.
    if (isEmptyElement())
        return read(nullptr);
    // The parser reads on from this reader's position in the same document, so the position must
    // come back after success and failure alike.
    numberParser->continueParsingFrom(this);
    kyParseResult result;
    try {
        result = read(numberParser.get());
    } catch (kyBasicParseException) {
        // A message the parser has already set is more exact than this general one and is kept.
        if (!numberParser->hasError())
            numberParser->setError("Adapter out of Data");
        result = KY_PARSE_ERROR;
    }
    continueParsingFrom(numberParser.get());
    numberParser->setAdapter(nullptr);
    return result;
}

// Parses a list and says whether the caller may keep it. False goes with an error in result, or
// with KY_PARSE_OK for a list that is dropped, so callers return result as it stands. A list to be
// dropped is parsed all the same, because its characters must be consumed.
template <class T>
bool kyDaeReader::takeList(kyDynamicArray<T>& values, bool hasRecord, bool& warned, const char* outside,
                           kyParseResult& result)
{
    result = readList([&values](kyDaeReaderParser* parser) { return parser ? parser->parseList(values) : KY_PARSE_OK; });
    if (result != KY_PARSE_OK || skipDepth)
        return false;
    if (!hasRecord) {
        // warned is a member of the reader and is set even when quiet, so each kind of stray list
        // is reported at most once per reader.
        if (!(m_flags & DAE_FLAG_QUIET) && !warned)
            kyMessage::message(KY_MESSAGE_WARNING, "COLLADA %s is ignored in '%s'", outside, adapter->getName());
        warned = true;
        return false;
    }
    return true;
}

kyParseResult kyDaeReader::readFloatArray()
{
    kyDynamicArray<float> values;
    kyParseResult result;
    if (!takeList(values, currentSource.get() != nullptr, m_warnedFloatArray, "float_array outside a source",
                  result))
        return result;
    const long long count = getCurrentAttribute("count").num();
    // On a mismatch the whole array is refused rather than cut: 23 values under a count of 24
    // never reach the source. The result is still KY_PARSE_OK, so the rest of the document is
    // read.
    if (count != static_cast<long long>(values.getSize())) {
        if (!(m_flags & DAE_FLAG_QUIET))
            kyMessage::message(KY_MESSAGE_WARNING,
                               "COLLADA float_array '%s' holds %d values but its count says %d: it is ignored",
                               getCurrentAttribute("id"), static_cast<double>(values.getSize()),
                               static_cast<double>(count));
        return KY_PARSE_OK;
    }
    currentSource->values.swap(values);
    return KY_PARSE_OK;
}

kyParseResult kyDaeReader::readIndexList()
{
    kyDynamicArray<long long> values;
    kyParseResult result;
    if (takeList(values, currentTriangles.get() != nullptr, m_warnedIndexList, "index list outside a primitive set",
                 result))
        currentTriangles->indices.swap(values);
    return result;
}

kyParseResult kyDaeReader::readVcountList()
{
    kyDynamicArray<long long> values;
    kyParseResult result;
    if (takeList(values, currentPolygons.get() != nullptr, m_warnedVcount, "vcount outside a polylist", result))
        currentPolygons->vcounts.swap(values);
    return result;
}

// --- Scene building --------------------------------------------------------------------------------

kyMatrix4_<float> kyDaeReader::upAxisMatrix(const kyDaeAsset* asset)
{
    const float m = asset->meter;
    kyMatrix4_<float> matrix;
    for (unsigned int i = 0; i < 16; ++i)
        matrix[i] = 0.0f;
    // The target system has y up, which is why the default case keeps the axes. The matrices are
    // meant for row vectors: for Z_UP, matrix[9] carries the input z to the output y, and
    // matrix[6] carries y to minus z.
    switch (asset->upAxis) {
    case 2: // Z_UP: (x, y, z) -> (x, z, -y)
        matrix[0] = m;
        matrix[6] = -m;
        matrix[9] = m;
        break;
    case 0: // X_UP: (x, y, z) -> (-y, x, z)
        matrix[1] = m;
        matrix[4] = -m;
        matrix[10] = m;
        break;
    default:
        matrix[0] = m;
        matrix[5] = m;
        matrix[10] = m;
        break;
    }
    matrix[15] = m;
    return matrix;
}

// A caller can hang a matrix on the adapter's associated data. It then takes the place of the
// matrices made from assets, both the document's and a geometry's own. base is written only when
// the result is true.
bool kyDaeReader::callerBase(kyMatrix4_<float>& base) const
{
    kyReference* data = adapter.get() ? adapter->getAssociatedData().get() : nullptr;
    if (data && data->isOfType(kyDbManager_BaseTransform::getClassType())) {
        base = static_cast<kyDbManager_BaseTransform*>(data)->m_matrix;
        return true;
    }
    return false;
}

void kyDaeReader::buildVisualScene(kyDaeScene* scene)
{
    kyMatrix4_<float> base;
    if (!callerBase(base)) {
        if (documentAsset.get())
            base = upAxisMatrix(documentAsset.get());
        else
            base = kyMatrix4_<float>();
    }
    if (!scene->name.isEmpty())
        root->setName(scene->name);
    kyListIterator<kyDaeNode> it(scene->nodes);
    while (kyDaeNode* node = it.iterate()) {
        // buildNode changes the matrix it is given, so each top-level node starts from a copy;
        // otherwise one node's translation would affect the siblings after it.
        kyMatrix4_<float> copy = base;
        buildNode(node, root.get(), copy);
    }
}

void kyDaeReader::buildNode(kyDaeNode* node, kyGroup* parent, kyMatrix4_<float>& base)
{
    kyTransform* transform = new kyTransform(node->name);
    parent->addNode(transform, -1);
    // The contents are walked twice. The first pass handles translations wherever they stand in
    // the node, so the matrix is settled before the second pass hands it to child nodes and
    // geometry.
    kyListIterator<kyReference> it(node->contents);
    while (kyReference* entry = it.iterate()) {
        if (!entry->isOfType(kyDaeTranslate::getClassType()))
            continue;
        const kyDaeTranslate* translate = static_cast<kyDaeTranslate*>(entry);
        transform->setTranslation(daeTransformPoint(base, translate->x, translate->y, translate->z));
        // The base's translation has now gone into this transform and must not be applied again
        // below it. With unchanged axes, (10, 0, 0) in the base and a translate of (1, 2, 3), the
        // transform gets (11, 2, 3), and a vertex (1, 0, 0) beneath it stays (1, 0, 0).
        base[12] = 0.0f;
        base[13] = 0.0f;
        base[14] = 0.0f;
    }
    it.reset();
    while (kyReference* entry = it.iterate()) {
        if (entry->isOfType(kyDaeNode::getClassType())) {
            kyMatrix4_<float> copy = base;
            buildNode(static_cast<kyDaeNode*>(entry), transform, copy);
        } else if (entry->isOfType(kyDaeInstanceGeometry::getClassType())) {
            // A url with no filed geometry is passed over; the transform stays in the scene.
            kyDaeGeometry* geometry = geometries.find(static_cast<kyDaeInstanceGeometry*>(entry)->url);
            if (geometry) {
                kyMatrix4_<float> copy = base;
                buildGeometry(geometry, transform, copy);
            }
        }
    }
}

void kyDaeReader::buildGeometry(kyDaeGeometry* geometry, kyGroup* parent, kyMatrix4_<float>& base)
{
    // A geometry is built once. Later instances add the same group under their own transform, and
    // its coordinates keep the base given the first time.
    if (geometry->group.get()) {
        parent->addNode(geometry->group.get(), -1);
        return;
    }
    geometry->group = new kyGroup(geometry->name);
    kyMatrix4_<float> unused;
    // The geometry's own asset replaces base as a whole, unless the caller supplied a matrix,
    // which has priority here as in buildVisualScene. Only the answer of callerBase matters, since
    // base already derives from that matrix.
    if (!callerBase(unused) && geometry->asset.get())
        base = upAxisMatrix(geometry->asset.get());
    kyReference* meshRecord = geometry->mesh.get();
    if (meshRecord && meshRecord->isOfType(kyDaeMesh::getClassType())) {
        kyDaeMesh* mesh = static_cast<kyDaeMesh*>(meshRecord);
        mesh->meshGroup = new kyGroup(kyString("mesh"));
        geometry->group->addNode(mesh->meshGroup.get(), -1);
        kyListIterator<kyReference> it(mesh->primitives);
        while (kyReference* entry = it.iterate())
            if (entry->isOfType(kyDaeTriangles::getClassType()))
                buildPrimitives(static_cast<kyDaeTriangles*>(entry), mesh, mesh->meshGroup.get(), base);
    }
    parent->addNode(geometry->group.get(), -1);
}

void kyDaeReader::buildPrimitives(kyDaeTriangles* set, kyDaeMesh* mesh, kyGroup* meshGroup,
                                  const kyMatrix4_<float>& base)
{
    kyDaeMaterial* material = set->material.isEmpty() ? nullptr : materials.find(set->material);
    // Must run before setState below. The state is kept in the material, so primitive sets with
    // the same material share it.
    if (material)
        buildMaterialState(material);
    const bool polygons = set->isOfType(kyDaePolygons::getClassType());
    kyGeometry* geometry = new kyGeometry(set->name);
    meshGroup->addNode(geometry, -1);
    geometry->setGeoPrimType(polygons ? KY_PRIM_POLYS : KY_PRIM_TRIS);
    kyArray<kyVec4>& colours = geometry->getColorArray(true);
    colours.setSize(1);
    colours[0] = kyVec4(1.0f, 1.0f, 1.0f, 1.0f);
    geometry->setColorBind(KY_BIND_OVERALL);
    geometry->setState(material ? material->state.get() : nullptr);

    // Inputs: the vertex input stands for the position input of the mesh's
    // <vertices> when it names them.
    kyDaeInput* vertexInput = set->inputs.find("VERTEX");
    kyDaeInput* normalInput = set->inputs.find("NORMAL");
    kyDaeInput* texInput = set->inputs.find("TEXCOORD");
    // When VERTEX names the mesh's <vertices>, the lookup goes one step further, to the source of
    // its POSITION input; otherwise the VERTEX source is used directly. The offset still comes
    // from the VERTEX input, because that is the one with a place in the index list.
    kyDaeInput* positionInput = vertexInput;
    if (vertexInput && mesh->vertices.get() && vertexInput->source == mesh->vertices->id)
        if (kyDaeInput* position = mesh->vertices->inputs.find("POSITION"))
            positionInput = position;
    kyDaeSource* positions = positionInput ? mesh->sources.find(positionInput->source) : nullptr;
    kyDaeSource* normals =
        normalInput && !(m_flags & DAE_FLAG_NO_NORMALS) ? mesh->sources.find(normalInput->source) : nullptr;
    kyDaeSource* texCoords = texInput ? mesh->sources.find(texInput->source) : nullptr;
    const long long positionOffset = vertexInput ? vertexInput->offset : 0;
    const long long normalOffset = normalInput ? normalInput->offset : 0;
    const long long texOffset = texInput ? texInput->offset : 0;

    // One vertex takes as many indices as the set's largest offset says,
    // whichever inputs this reader uses.
    long long stride = 1;
    {
        // With VERTEX at offset 0, NORMAL at 1 and TEXCOORD at 2, a vertex takes 3 indices. Adding
        // 1LL widens the offset first, so the largest int does not overflow.
        kyDictIterator<kyString, kyDaeInput> inputs(set->inputs);
        while (kyDictEntry<kyString, kyDaeInput>* entry = inputs.next())
            if (entry->getItem()->offset + 1LL > stride)
                stride = entry->getItem()->offset + 1LL;
    }

    // Primitive lengths: three corners per triangle, or the polygon counts.
    const long long indexCount = set->indices.getSize();
    // The number of whole vertices the indices can supply: 108 indices at stride 3 give 36.
    const long long available = indexCount / stride;
    kyDynamicArray<unsigned int> lengths;
    long long corners = 0;
    if (polygons) {
        const kyDynamicArray<long long>& vcounts = static_cast<kyDaePolygons*>(set)->vcounts;
        lengths.setChunk(std::max(1u, vcounts.getSize()));
        // Adding stops once the total passes what the indices supply, which bounds the work and
        // the sum. Counts of 4, 0 and 3 give the lengths 4 and 3 and 7 corners; a zero takes no
        // indices, so dropping it shifts nothing.
        for (unsigned int i = 0; i < vcounts.getSize() && corners <= available; ++i) {
            if (vcounts[i] <= 0)
                continue;
            lengths[lengths.getSize()] = static_cast<unsigned int>(std::min<long long>(vcounts[i], 0x7FFFFFFF));
            corners += vcounts[i];
        }
    } else if (set->count > 0) {
        // The count is the document's own claim and may exceed the indices; the loop below then
        // stops at the first index it cannot find. 3LL keeps the product from overflowing int.
        corners = 3LL * set->count;
    }
    // The arrays grow with the indices the set holds, never with a count the
    // data does not back.
    const unsigned int reserve = static_cast<unsigned int>(std::max<long long>(1, std::min(corners, available)));
    kyDynamicArray<kyVec3> coordinates(reserve);
    kyDynamicArray<kyVec3> normalArray(reserve);
    kyDynamicArray<kyVec2> texArray(reserve);
    const kyMatrix3_<float> normalMatrix = daeNormalMatrix(base);

    // Copies width values of one element, or fails without reading beyond the array. The index is
    // compared with size / sourceStride before the multiplication, so the product cannot overflow.
    // With 24 values at stride 3, index 7 starts at 21 and fits, while index 8 would start at 24
    // and fails.
    const auto value = [](const kyDaeSource* source, long long index, unsigned int width, float* out) {
        const long long sourceStride = source->stride > 0 ? source->stride : 0;
        const long long size = source->values.getSize();
        if (index < 0 || (sourceStride && index > size / sourceStride))
            return false;
        const long long first = index * sourceStride;
        if (first + width > size)
            return false;
        for (unsigned int i = 0; i < width; ++i)
            out[i] = source->values[static_cast<unsigned int>(first + i)];
        return true;
    };
    // Finds one input's entry in the index list: at stride 3, vertex 5 with offset 1 reads
    // position 16. Offsets come straight from the document, so a negative one is refused.
    const auto indexAt = [&](long long vertex, long long offset, long long& out) {
        const long long at = vertex * stride + offset;
        if (offset < 0 || at >= indexCount)
            return false;
        out = set->indices[static_cast<unsigned int>(at)];
        return true;
    };

    // built and primitive move only when a primitive is complete, so they mark the last good
    // boundary while the arrays may run ahead of it. With lengths 4 and 3 the boundaries fall at 4
    // and 7 corners.
    long long built = 0; // corners of whole primitives built
    unsigned int primitive = 0;
    long long primitiveEnd = polygons ? (lengths.getSize() ? lengths[0] : 0) : 3;
    bool broken = false;
    for (long long k = 0; k < corners; ++k) {
        long long index = 0;
        float v[3];
        if (positions) {
            // The arrays are filled in step, one entry per corner. A failure further down can
            // leave coordinates one entry longer than normalArray, which the trimming after the
            // loop evens out.
            if (!indexAt(k, positionOffset, index) || !value(positions, index, 3, v)) {
                broken = true;
                break;
            }
            coordinates[coordinates.getSize()] = daeTransformPoint(base, v[0], v[1], v[2]);
        }
        if (normals) {
            if (!indexAt(k, normalOffset, index) || !value(normals, index, 3, v)) {
                broken = true;
                break;
            }
            normalArray[normalArray.getSize()] = daeTransformNormal(normalMatrix, v[0], v[1], v[2]);
        }
        if (texCoords) {
            if (!indexAt(k, texOffset, index) || !value(texCoords, index, 2, v)) {
                broken = true;
                break;
            }
            texArray[texArray.getSize()] = kyVec2(v[0], v[1]);
        }
        if (k + 1 == primitiveEnd) {
            built = k + 1;
            ++primitive;
            primitiveEnd += polygons ? (primitive < lengths.getSize() ? lengths[primitive] : 0) : 3;
        }
    }
    if (broken) {
        // Keep the whole primitives read before the bad index.
        if (!(m_flags & DAE_FLAG_QUIET))
            kyMessage::message(KY_MESSAGE_WARNING,
                               "COLLADA primitive set '%s' names an index or value beyond its array: %d of its "
                               "primitives are kept",
                               set->name, static_cast<double>(primitive));
        // With lengths 4 and 3 and a bad index at k = 5, five coordinates were read but only the
        // first polygon is whole. The arrays are cut to 4 and lengths to 1, so the lengths still
        // add up to the coordinates.
        const unsigned int keep = static_cast<unsigned int>(built);
        if (coordinates.getSize() > keep)
            coordinates.setSize(keep);
        if (normalArray.getSize() > keep)
            normalArray.setSize(keep);
        if (texArray.getSize() > keep)
            texArray.setSize(keep);
        lengths.setSize(primitive);
    }
    // Normals and texture coordinates are bound per vertex only when entries were read, so no
    // binding refers to an empty array.
    if (normals && normalArray.getSize())
        geometry->setNormalBind(KY_BIND_PER_VERTEX);
    if (texCoords && texArray.getSize())
        geometry->setTexBind(KY_BIND_PER_VERTEX, 0);
    geometry->setCoordinateArray(coordinates);
    geometry->setNormalArray(normalArray);
    geometry->setTexCoordinateArray(texArray, 0);
    if (polygons)
        geometry->setPrimLengthArray(lengths);
    if (m_flags & DAE_FLAG_OPTIMIZE)
        geometry->optimize(static_cast<kyGeoOptimizeLevel>(4));
}

// --- Materials ----------------------------------------------------------------------------------------

void kyDaeReader::buildMaterialState(kyDaeMaterial* material)
{
    // The state is stored before the texture is looked for, so a material whose image cannot be
    // loaded is not tried again for each set that uses it.
    if (material->state.get())
        return;
    material->state = new kyState();
    kyMaterial* surface = new kyMaterial(material->name);
    material->state->setMaterial(surface);
    material->state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);

    // The diffuse texture: effect, common profile, its technique, the
    // diffuse texture's sampler, the sampler's surface, the surface's image.
    if (!material->instanceEffect.get())
        return;
    // A null at one step makes the later ones null and leaves a plain material. For example, the
    // texture name "wood-sampler" finds a parameter whose source is "wood-surface"; that surface's
    // init_from is "wood", the id of an image whose own init_from is the file name.
    kyDaeEffect* effect = effects.find(material->instanceEffect->url);
    kyDaeProfile* profile = effect ? effect->profiles.find("COMMON") : nullptr;
    kyDaeTechnique* technique = profile ? profile->techniques.find("COMMON") : nullptr;
    kyDaeTexture* texture = technique ? technique->textures.find("DIFFUSE") : nullptr;
    kyDaeNewparam* sampler = texture ? profile->newparams.find(texture->texture) : nullptr;
    kyDaeNewparam* surfaceParam = sampler ? profile->newparams.find(sampler->samplerSource) : nullptr;
    kyDaeImage* image = surfaceParam ? images.find(surfaceParam->initFrom) : nullptr;
    if (!image)
        return;
    kyRefPointer<kyImage> loaded(loadImage(image->initFrom));
    if (!loaded.get()) {
        // The failure is noted in status, and building goes on with the untextured material.
        status |= 2;
        return;
    }
    kyDaeMap* map = new kyDaeMap();
    material->map = map;
    map->image = loaded.get();
    map->texture = new kyTexture();
    // The value that kyTexture_kyl's wrap code 1 stands for, so the image repeats where
    // coordinates go beyond 0 to 1.
    map->texture->setWrapS(0x2901);
    map->texture->setWrapT(0x2901);
    map->texture->useMipMaps(true);
    map->texture->setMagFilter(0x2601);
    map->texture->setMinFilter(0x2703);
    map->texture->setImage(loaded.get(), false);
    map->texEnv = new kyTexEnv();
    map->texEnv->setMode(0x2100);
    material->state->setTexture(map->texture.get(), 0);
    material->state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
    material->state->setTexEnv(map->texEnv.get(), 0);
    material->state->setMode(KY_STATE_TEXENV, KY_STATE_ON);
}

// Looks for the image in two places: where the name says, then by bare file name beside the
// document. The first try is silenced because a second may follow; the second keeps the reader's
// own quiet setting, so a final failure can be reported. Returns null when neither gives an image.
kyImage* kyDaeReader::loadImage(const kyString& name)
{
    std::string text = name.getString();
    // Windows-style separators become slashes, which the search for the last slash below relies
    // on: "tex\wood.png" turns into "tex/wood.png".
    for (char& c : text)
        if (c == '\\')
            c = '/';
    if (text.empty() || text.size() > kyString::MAX_LENGTH)
        return nullptr;
    const kyString written(text.c_str());
    const unsigned long long flags = m_flags | DAE_FLAG_NO_PROGRESS | KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
    const kyString noFormat;
    kyImage* image = nullptr;
    kyString url;
    if (kySerializeAdapter::getURLBaseEncoding(written, nullptr, nullptr, nullptr, nullptr)) {
        // A name with a scheme, or an absolute path: as written, without the
        // document's password and associated data.
        url = written;
        image = kyImageManager::loadImage(url, noFormat, flags | DAE_FLAG_QUIET, 0, kyString(), nullptr);
    } else {
        url = kyDbModelFiles::resolveName(adapter.get(), written);
        if (!url.isEmpty())
            image = kyImageManager::loadImage(url, noFormat, flags | DAE_FLAG_QUIET, 0, adapter->getPassword(),
                                              adapter->getAssociatedData().get());
    }
    if (!image) {
        // The bare file name beside the document.
        const std::size_t slash = text.rfind('/');
        // "C:/art/wood.png" gives "wood.png". A bare name that still counts as having a base of
        // its own is not tried.
        const std::string bare = slash == std::string::npos ? text : text.substr(slash + 1);
        const kyString bareName(bare.c_str());
        url = kyString();
        if (!bare.empty() && !kySerializeAdapter::getURLBaseEncoding(bareName, nullptr, nullptr, nullptr, nullptr))
            url = kyDbModelFiles::resolveName(adapter.get(), bareName);
        if (!url.isEmpty())
            image = kyImageManager::loadImage(url, noFormat, flags, 0, adapter->getPassword(),
                                              adapter->getAssociatedData().get());
    }
    // The image is named after the place it was loaded from, which may differ from the name in the
    // document.
    if (image)
        image->setName(url);
    return image;
}
