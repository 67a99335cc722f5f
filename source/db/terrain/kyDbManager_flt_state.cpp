// The palettes of an OpenFlight database and the render states built from
// them: colours, materials, textures with their ".attr" side files, texture
// mappings, and the state and material caches.
#include "kyDbManager_flt_reader.h"

#include "kyDbModelFiles.h"

#include "kyGFXBuiltinPrograms.h"
#include "kyGeometry.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyMaterial.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kyState.h"
#include "kyTexEnv.h"
#include "kyTexGen.h"
#include "kyTexture.h"

#include <cmath>
#include <cstring>

namespace {

// These bits are tested against m_flags. Bit 0 is the same bit that the reader's warn() tests
// before it prints.
constexpr unsigned long long FLTSTATE_QUIET = 1ull << 0;
constexpr unsigned long long FLTSTATE_MIPMAPS = 1ull << 12;
constexpr unsigned long long FLTSTATE_DEFAULT_MATERIAL = 1ull << 15;
constexpr unsigned long long FLTSTATE_COMPRESS = 1ull << 22;
constexpr unsigned long long FLTSTATE_DISPOSE = 1ull << 23;
constexpr unsigned long long FLTSTATE_PHONG = 1ull << 35;
constexpr unsigned long long FLTSTATE_NO_BASE_TEXTURE = 1ull << 42;

/// Palette indices of textures, materials and mappings: the records that
/// use them hold 16 bits.
constexpr int FLTSTATE_MAX_INDEX = 65535;

constexpr unsigned int FLTSTATE_GL_REPEAT = 0x2901;
constexpr unsigned int FLTSTATE_GL_CLAMP_TO_EDGE = 0x812F;
constexpr unsigned int FLTSTATE_GL_MIRRORED_REPEAT = 0x8370;

// The bit pattern of a float as an integer, so 1.0f gives 0x3F800000. Copying with memcpy avoids
// the undefined behaviour of reading a float through an integer pointer.
unsigned int fltStateBits(float value)
{
    unsigned int bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

/// The sixteen values of a texture's ".attr" side file that the reader
/// uses, with the defaults that stand when there is no such file.
struct FltImageAttr {
    // Only slots 6, 9, 10, 11 and 15 are used after reading. Without a side file, slot 6 is -1
    // (alpha is decided by the image alone), slots 10 and 11 are 2 (automatic wrap) and slot 15 is
    // 0 (modulate).
    int values[16] = {0, 0, 0, 0, 0, 0, -1, 6, 1, 1, 2, 2, 0, 0, 0, 0};
};

/// A wrap field of a ".attr" file as a wrap mode; for 2 (automatic), repeat
/// when some coordinate lies outside 0 to 1.
unsigned int fltStateWrap(int field, int both, bool outside)
{
    switch (field) {
    case 0: return FLTSTATE_GL_REPEAT;
    case 1: return FLTSTATE_GL_CLAMP_TO_EDGE;
    case 2: return outside ? FLTSTATE_GL_REPEAT : FLTSTATE_GL_CLAMP_TO_EDGE;
    // Value 3 hands the choice to the wrap field shared by both axes. Its default of 1 ends in
    // clamping here.
    case 3:
        if (both == 0)
            return FLTSTATE_GL_REPEAT;
        return both == 4 ? FLTSTATE_GL_MIRRORED_REPEAT : FLTSTATE_GL_CLAMP_TO_EDGE;
    case 4: return FLTSTATE_GL_MIRRORED_REPEAT;
    default: return FLTSTATE_GL_CLAMP_TO_EDGE;
    }
}

// Generates S (0x2000) and T (0x2001) with the OpenGL sphere map mode. Each call makes a new
// object, which the caller passes straight to a state.
kyTexGen* fltStateSphereMap()
{
    kyTexGen* gen = new kyTexGen();
    gen->setParam(0x2000, 1, 0x2500, 0x2402, 0);
    gen->setParam(0x2001, 1, 0x2500, 0x2402, 0);
    return gen;
}

} // namespace

unsigned int fltStateKeyHash(const FlightStateKey& key)
{
    // Unsigned arithmetic wraps without undefined behaviour, also for negative indices. Texture 2,
    // material 3, a colour of zeros and no layers give 200 + 3 + 0 + 101 = 304, which applyState
    // puts in bucket 304 % 200 = 104.
    unsigned int hash = 100u * static_cast<unsigned int>(static_cast<int>(key.texture)) +
                        static_cast<unsigned int>(static_cast<int>(key.material));
    hash += fltStateBits(key.color[0]) + 2u * fltStateBits(key.color[1]) + 4u * fltStateBits(key.color[2]) +
            8u * fltStateBits(key.color[3]);
    // Only the number of layers is hashed. Their contents, the draw type, lighting, transparency,
    // mapping and subface level are left to fltStateKeysMatch, so keys that differ only there
    // share a bucket.
    hash += static_cast<unsigned int>(key.layers.size()) + 101u;
    return hash;
}

bool fltStateKeysMatch(const FlightStateKey& a, const FlightStateKey& b)
{
    if (a.texture != b.texture || a.material != b.material || a.faceColor != b.faceColor)
        return false;
    // The colour counts only when the key has a face colour, and then each component may differ by
    // a small rounding error.
    if (a.faceColor)
        for (int i = 0; i < 4; ++i)
            if (std::fabs(a.color[i] - b.color[i]) > 2.3841858e-6f)
                return false;
    if (a.drawType != b.drawType || a.subfaceLevel != b.subfaceLevel || a.lit != b.lit ||
        a.transparency != b.transparency || a.mapping != b.mapping || a.layers.size() != b.layers.size())
        return false;
    // Layers are compared in order, because a layer's position decides its texture unit. The sizes
    // are known to be equal here, so indexing b is within bounds.
    for (size_t i = 0; i < a.layers.size(); ++i)
        if (a.layers[i].texture != b.layers[i].texture || a.layers[i].mapping != b.layers[i].mapping)
            return false;
    return true;
}

// --- Palettes -----------------------------------------------------------------------------

void kyDbManager_flt_reader::readColorPalette()
{
    discard(128);
    // The size follows from the revision alone, so the header must have been read before. A
    // revision still at 0 selects 100 entries.
    const unsigned int count = formatRevision < 1420 ? 100 : (formatRevision == 1420 ? 512 : 1024);
    geometry.colorPalette.assign(count, kyVec4(1, 1, 1, 1));
    for (unsigned int i = 0; i < count; ++i)
        geometry.colorPalette[i] = fltPackedColor(readU32());
}

kyVec4 kyDbManager_flt_reader::lookupColor(unsigned int index) const
{
    // The low 7 bits are the intensity and the rest is the palette entry. Index 447 is 3 * 128 +
    // 63, so it means entry 3 at 63/127, about 0.496 of each component.
    const unsigned int entry = index >> 7;
    if (entry >= geometry.colorPalette.size())
        return kyVec4(1, 1, 1, 1);
    const float intensity = static_cast<float>(index & 0x7F) / 127.0f;
    const kyVec4& c = geometry.colorPalette[entry];
    return kyVec4(c.x * intensity, c.y * intensity, c.z * intensity, c.w * intensity);
}

namespace {

// Spreads 14 floats in record order: three each for ambient, diffuse, specular and emissive, then
// shininess and alpha. Setting defined is what lets applyState use the entry.
void fltStateReadMaterial(FlightMaterial& material, float (&values)[14])
{
    for (int i = 0; i < 3; ++i) {
        material.ambient[i] = values[i];
        material.diffuse[i] = values[3 + i];
        material.specular[i] = values[6 + i];
        material.emissive[i] = values[9 + i];
    }
    material.shininess = values[12];
    material.alpha = values[13];
    material.defined = true;
}

} // namespace

void kyDbManager_flt_reader::readOldMaterialPalette()
{
    // The loop below writes slots 0 to 63 without checking, so the table must hold at least 64.
    // Resizing keeps the entries that are already there.
    if (geometry.materialTable.size() < 64)
        geometry.materialTable.resize(256);
    for (unsigned int m = 0; m < 64; ++m) {
        float values[14];
        for (float& value : values)
            value = readFloat();
        fltStateReadMaterial(geometry.materialTable[m], values);
        // Each entry takes 56 bytes of floats and these 128 bytes, 184 in total. The stream is
        // read without seeking, so a wrong count here would shift every later entry.
        discard(4 + 12 + 112);
    }
}

void kyDbManager_flt_reader::readMaterialPalette()
{
    const unsigned int index = readU32();
    discard(12 + 4);
    float values[14];
    for (float& value : values)
        value = readFloat();
    // The index is checked only after the fields are consumed, so an ignored record leaves the
    // stream where an accepted one does. The check also bounds the resize below, since the index
    // comes from the file.
    if (index > FLTSTATE_MAX_INDEX) {
        warn("Material index %u out of range was ignored in '%s'", index, adapter->getName());
        return;
    }
    // Grows in steps of 256: index 300 gives (1 + 1) * 256 = 512 slots. Slots that no record fills
    // keep defined as false.
    if (geometry.materialTable.size() <= index)
        geometry.materialTable.resize((index / 256 + 1) * 256);
    fltStateReadMaterial(geometry.materialTable[index], values);
}

void kyDbManager_flt_reader::readTexturePalette()
{
    const kyString name = readText(formatRevision < 1420 ? 80 : 200);
    const int index = readI32();
    if (index < 0 || index > FLTSTATE_MAX_INDEX) {
        warn("Texture pattern index %d out of range was ignored in '%s'", index, adapter->getName());
        return;
    }
    const auto slot = static_cast<size_t>(index);
    // The resize may move the entries, so the reference to the slot is taken only afterwards.
    if (geometry.texturePalette.size() <= slot)
        geometry.texturePalette.resize(slot + 1);
    FlightTexture& entry = geometry.texturePalette[slot];
    entry.name = name;
    // A record may redefine an index that is already in use. Dropping the image and texture makes
    // the next textureFor call load the new name.
    entry.image = nullptr;
    entry.texture = nullptr;
    entry.fileFormat = 0;
    entry.environment = 0;
}

void kyDbManager_flt_reader::readTextureMappingPalette()
{
    readI32();
    const int index = readI32();
    discard(20);
    const int type = readI32();
    readI32();
    for (int i = 0; i < 16; ++i)
        readFloat();
    // All fields are read before this check, so the stream position is the same whether or not the
    // index is accepted. Only the type is kept.
    if (index < 0 || index > FLTSTATE_MAX_INDEX) {
        warn("Texture mapping index %d out of range was ignored in '%s'", index, adapter->getName());
        return;
    }
    const auto slot = static_cast<size_t>(index);
    // Grows in steps of 100: index 250 gives 300 slots. New slots hold type 0, which applyState
    // does not treat as a sphere map.
    if (geometry.mappingTypes.size() <= slot)
        geometry.mappingTypes.resize((slot / 100 + 1) * 100, 0);
    geometry.mappingTypes[slot] = type;
}

// --- Files named by the database ----------------------------------------------------------

kySerializeAdapter* kyDbManager_flt_reader::openNamed(const kyString& name, unsigned long long flags,
                                                      bool lastComponent)
{
    const unsigned long long openFlags = flags | KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
    // Tries the URL as given, then the one that findNoCase returns for it. An empty URL gives
    // null, so both the full name and the last component can go through the same steps.
    const auto open = [&](const kyString& url) -> kySerializeAdapter* {
        if (url.isEmpty())
            return nullptr;
        if (kySerializeAdapter* file = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT, openFlags, kyString()))
            return file;
        const kyString other = kyDbModelFiles::findNoCase(url, openFlags);
        return other.isEmpty() ? nullptr
                               : kySerializeAdapter::getURLAdapter(other, KY_SERIALIZE_INPUT, openFlags, kyString());
    };
    // The name when absolute, else beside this file (resolveName does both).
    if (kySerializeAdapter* file = open(kyDbModelFiles::resolveName(adapter, name)))
        return file;
    if (!lastComponent)
        return nullptr;
    // Backslashes count as separators, so "tex\wood.rgb" is tried again as "wood.rgb".
    std::string text = name.getString() ? name.getString() : "";
    for (char& c : text)
        if (c == '\\')
            c = '/';
    const size_t slash = text.rfind('/');
    // A name without a separator has already been tried in full, and one that ends in a separator
    // has no last component.
    if (slash == std::string::npos || slash + 1 >= text.size())
        return nullptr;
    return open(kyDbModelFiles::resolveName(adapter, kyString(text.substr(slash + 1).c_str())));
}

kyString kyDbManager_flt_reader::namedURL(const kyString& name) const
{
    // This is the address openNamed tries first. The other spellings that openNamed falls back to
    // are not worked out here.
    return kyDbModelFiles::resolveName(adapter, name);
}

// --- Textures -----------------------------------------------------------------------------

kyTexture* kyDbManager_flt_reader::textureFor(FlightTexture& entry, kyGeometry* geo, unsigned int unit, bool base)
{
    // A failed load leaves the image null, so a later call for the same entry tries again.
    if (!entry.image.get()) {
        if (entry.name.isEmpty())
            return nullptr;
        // A base texture loads quietly because a miss is followed by a second try below, and
        // applyState reports the final failure itself.
        const unsigned long long flags = base ? (m_flags | FLTSTATE_QUIET) : m_flags;
        kyRefPointer<kyImage> image(kyDbModelFiles::loadImage(adapter, entry.name, flags));
        if (!image.get() && base) {
            // The last component of the name beside this file.
            std::string text = entry.name.getString();
            for (char& c : text)
                if (c == '\\')
                    c = '/';
            const size_t slash = text.rfind('/');
            if (slash != std::string::npos && slash + 1 < text.size())
                image = kyDbModelFiles::loadImage(adapter, kyString(text.substr(slash + 1).c_str()), flags);
        }
        // The entry takes its own reference, so the image outlives the local pointer.
        entry.image = image.get();
    }
    if (!entry.image.get())
        return nullptr;
    if (!entry.texture.get()) {
        kyTexture* texture = new kyTexture();
        entry.texture = texture;
        texture->setImage(entry.image.get(), false);
        texture->setBind(true);
        // The texture may end up holding another image than the one it was given. The image
        // manager is told first, while the entry still holds the old image; then the entry
        // follows, so that applyState's alpha test looks at the image in use.
        if (texture->getImage() && texture->getImage() != entry.image.get()) {
            kyImageManager::updateCachedImage(entry.image.get(), texture->getImage());
            entry.image = texture->getImage();
        }
        if (m_flags & FLTSTATE_COMPRESS)
            texture->compressImageOnGPU(true);
        if (m_flags & FLTSTATE_DISPOSE)
            texture->disposeImage(true);
        FltImageAttr attr;
        // The suffix is added to the whole name, so "wood.rgb" looks for "wood.rgb.attr". Only a
        // base texture also tries the last component.
        const kyString attrName = kyString((std::string(entry.name.getString()) + ".attr").c_str());
        kyRefPointer<kySerializeAdapter> file(openNamed(attrName, base ? 1 : 0, base));
        if (file.get()) {
            for (int& value : attr.values) {
                kySerializeBinary<int> field(0, true);
                field.read(file.get());
                value = field.m_value;
            }
        }
        entry.fileFormat = attr.values[6];
        // Extra layers get a fixed environment mode in applyState, so this value matters only for
        // the base texture.
        if (base)
            entry.environment = attr.values[15];
        // The automatic wrap looks at the coordinates of the geometry that
        // first uses the texture, on the texture's unit.
        bool outsideU = false, outsideV = false;
        // Without a geometry or without this unit, both flags stay false and the automatic wrap
        // clamps.
        if (geo && unit < geo->getTextureUnits()) {
            const kyArray<kyVec2>& coords = geo->getTexCoordinateArray(unit);
            for (unsigned int i = 0; i < coords.getSize(); ++i) {
                const kyVec2& t = coords.get(i);
                // Exactly 0 and 1 count as inside. Coordinates from 0 to 1 therefore clamp, while
                // a single 3.5 makes that axis repeat.
                outsideU = outsideU || t.x > 1.0f || t.x < 0.0f;
                outsideV = outsideV || t.y > 1.0f || t.y < 0.0f;
            }
        }
        // Slots 10 and 11 hold the wrap of S and T. Slot 9 is the shared field, used only where an
        // axis holds 3.
        texture->setWrapS(fltStateWrap(attr.values[10], attr.values[9], outsideU));
        texture->setWrapT(fltStateWrap(attr.values[11], attr.values[9], outsideV));
        if (m_flags & FLTSTATE_MIPMAPS) {
            texture->useMipMaps(true);
            // These are the OpenGL values for trilinear minification and linear magnification. The
            // minification mode samples mipmap levels, so it belongs with useMipMaps.
            texture->setMinFilter(0x2703);
            texture->setMagFilter(0x2601);
        }
    }
    return entry.texture.get();
}

// --- States -------------------------------------------------------------------------------

void kyDbManager_flt_reader::applyState(kyGeometry* geo)
{
    const FlightStateKey& key = geometry.currentKey;
    // The modulus must equal the number of buckets in stateCache, since the result indexes it
    // unchecked.
    auto& bucket = stateCache[fltStateKeyHash(key) % 200u];
    for (const auto& entry : bucket) {
        if (fltStateKeysMatch(entry.first, key)) {
            geo->setState(entry.second.get());
            return;
        }
    }
    kyRefPointer<kyState> state((m_flags & FLTSTATE_PHONG) ? kyGetBuiltInState_Phong() : new kyState());
    // The cache takes a copy of the key and a reference to the state before the state is filled
    // in. Everything set below reaches later users too, because they get the same object. A state
    // whose texture is missing is also cached, so an equal key does not repeat the load.
    bucket.emplace_back(key, state.get());

    if (key.subfaceLevel != 0) {
        // Each subface level is pulled 2 steps closer, so level 3 gets -6 for both factor and
        // units. Without this, coplanar faces would compete in the depth test.
        const float offset = static_cast<float>(key.subfaceLevel) * -2.0f;
        state->setMode(KY_STATE_POLYGON_OFFSET, KY_STATE_ON);
        state->setPolygonOffset(0x8037, offset, offset);
    }
    if (key.drawType == 1) {
        state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
        state->setBackPolygonMode(0);
    }

    // The material: the palette's, lit by the key's colour; the default one
    // that the load flags ask for; or none.
    bool transparent = false;
    kyRefPointer<kyMaterial> material;
    int materialKey = 0;
    const FlightMaterial* entry = nullptr;
    // The sign is tested before the cast, since -1 as size_t would be a huge index. An index that
    // is negative, too large or never defined leaves entry null and falls through to the default
    // material or none.
    if (key.material >= 0 && static_cast<size_t>(key.material) < geometry.materialTable.size() &&
        geometry.materialTable[static_cast<size_t>(key.material)].defined)
        entry = &geometry.materialTable[static_cast<size_t>(key.material)];
    if (entry && key.lit) {
        const float* c = key.color;
        material = new kyMaterial();
        // The key's colour scales only ambient and diffuse; specular and emission come unchanged
        // from the palette. Alpha starts at 1 and is lowered below where needed.
        material->setAmbient(entry->ambient[0] * c[0], entry->ambient[1] * c[1], entry->ambient[2] * c[2], 1.0f);
        material->setDiffuse(entry->diffuse[0] * c[0], entry->diffuse[1] * c[1], entry->diffuse[2] * c[2], 1.0f);
        material->setSpecular(entry->specular[0], entry->specular[1], entry->specular[2], 1.0f);
        material->setEmission(entry->emissive[0], entry->emissive[1], entry->emissive[2], 1.0f);
        material->setShininess(entry->shininess);
        // The key's transparency takes precedence over the palette's alpha. It runs from 0
        // (opaque) to 65535 (invisible): 16384 gives 49151 / 65535, about 0.75.
        if (key.transparency != 0) {
            material->setMaterialAlpha(static_cast<float>(65535 - key.transparency) / 65535.0f);
            transparent = true;
        } else if (entry->alpha <= 0.99f) {
            material->setMaterialAlpha(entry->alpha);
            transparent = true;
        }
        // Without a face colour, the geometry's own colours must drive the diffuse part.
        if (!key.faceColor)
            material->useColorAsMaterial(1, KY_COLOR_MATERIAL_DIFFUSE);
        const float sum = entry->ambient[0] * c[0] + entry->ambient[1] * c[1] + entry->ambient[2] * c[2];
        // A coarse key that only narrows the search: ambient 0.5 three times under white sums to
        // 1.5 and gives key 1. Converting a non-finite or too large float to int is undefined, so
        // those sums use key 0, which the default material shares.
        materialKey = std::isfinite(sum) && std::fabs(sum) < 2.0e9f ? static_cast<int>(sum) : 0;
    } else if (m_flags & FLTSTATE_DEFAULT_MATERIAL) {
        material = new kyMaterial();
        material->setAmbient(0.6f, 0.6f, 0.6f, 1.0f);
        material->setDiffuse(0.9f, 0.9f, 0.9f, 1.0f);
        if (!key.faceColor)
            material->useColorAsMaterial(1, KY_COLOR_MATERIAL_AMBIENT_AND_DIFFUSE);
    } else {
        state->setMode(KY_STATE_MATERIAL, KY_STATE_OFF);
        transparent = key.transparency != 0;
    }
    if (material.get()) {
        std::vector<FltShared<kyMaterial>>& shared = materialCache[materialKey];
        kyMaterial* use = nullptr;
        // Materials are compared by value, and a match replaces the one just built. The material
        // found may already belong to other states, so it must not be changed from here on.
        for (const FltShared<kyMaterial>& candidate : shared)
            if (*candidate.get() == *material) {
                use = candidate.get();
                break;
            }
        if (!use) {
            shared.emplace_back(material.get());
            use = material.get();
        }
        state->setMaterial(use);
        state->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
    }

    // The base texture on unit 0.
    if (key.texture >= 0 && !(m_flags & FLTSTATE_NO_BASE_TEXTURE)) {
        // An index without a palette record names an entry with an empty
        // name, which does not load.
        const auto slot = static_cast<size_t>(key.texture);
        FlightTexture unnamed;
        FlightTexture& texture = slot < geometry.texturePalette.size() ? geometry.texturePalette[slot] : unnamed;
        kyTexture* made = textureFor(texture, geo, 0, true);
        if (!made) {
            // A missing texture does not fail the load. The state stays untextured and status
            // remembers the miss, even when the message is suppressed.
            status |= 2;
            if (!(m_flags & FLTSTATE_QUIET))
                kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL),
                                   "Couldn't load '%s' as texture!", texture.name);
        } else {
            state->setTexture(made, 0);
            state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
            // OpenGL modes by environment number: 0 modulate, 1 blend, 2 decal, 3 replace. Any
            // other number sets no environment object.
            static const unsigned int modes[4] = {0x2100, 0x0BE2, 0x2101, 0x1E01};
            if (texture.environment >= 0 && texture.environment < 4) {
                kyTexEnv* env = new kyTexEnv();
                env->setMode(modes[texture.environment]);
                state->setTexEnv(env, 0);
            }
            state->setMode(KY_STATE_TEXENV, KY_STATE_ON);
            const int format = texture.fileFormat;
            kyImage* image = texture.image.get();
            if (image && image->hasAlphaComponent() && (format == -1 || format == 3 || format == 5))
                state->setBestAlphaTextureSettings(image, m_flags);
        }
    }
    if (transparent) {
        state->setMode(KY_STATE_BLENDING, KY_STATE_ON);
        // Standard alpha blending: with alpha 0.75, three quarters of the surface and one quarter
        // of the background. It comes after the texture's alpha settings, so for a transparent
        // material this function is set last.
        state->setBlendFunction(0x302, 0x303);
    }
    // Negative mappings and those beyond the table count as not sphere mapped.
    const auto sphereMapped = [this](short mapping) {
        return mapping >= 0 && static_cast<size_t>(mapping) < geometry.mappingTypes.size() &&
               geometry.mappingTypes[static_cast<size_t>(mapping)] == 6;
    };
    if (sphereMapped(key.mapping)) {
        state->setTexGen(fltStateSphereMap(), 0);
        state->setMode(KY_STATE_TEXGEN, KY_STATE_ON);
    }

    // Extra layers on units 1 and up.
    for (size_t i = 0; i < key.layers.size(); ++i) {
        const FlightMultitexture& layer = key.layers[i];
        // Unit 0 belongs to the base texture, so the first layer uses unit 1. A layer that fails
        // to load leaves its unit without a texture; the later layers keep their units.
        const auto unit = static_cast<unsigned int>(i + 1);
        if (layer.texture >= 0) {
            const auto slot = static_cast<size_t>(layer.texture);
            if (slot < geometry.texturePalette.size()) {
                if (kyTexture* made = textureFor(geometry.texturePalette[slot], geo, unit, false)) {
                    // The state's lists must reach this unit before it is set: unit 1 needs a size
                    // of 2. They are never shrunk.
                    if (state->getNumberOfTexEnv() <= unit)
                        state->setNumberOfTexEnv(unit + 1);
                    if (state->getNumberOfTextures() <= unit)
                        state->setNumberOfTextures(unit + 1);
                    kyTexEnv* env = new kyTexEnv();
                    env->setMode(0x2100);
                    state->setTexEnv(env, unit);
                    state->setTexture(made, unit);
                    state->setMode(KY_STATE_TEXTURE, KY_STATE_ON);
                }
            }
        }
        // This test stands outside the texture branch, so a layer's sphere mapping applies even
        // when its texture is missing.
        if (sphereMapped(layer.mapping)) {
            if (state->getNumberOfTexGen() <= unit)
                state->setNumberOfTexGen(unit + 1);
            state->setTexGen(fltStateSphereMap(), unit);
            state->setMode(KY_STATE_TEXGEN, KY_STATE_ON);
        }
    }
    // The local pointer gives up its reference on return; the cache entry keeps the state alive.
    geo->setState(state.get());
}
