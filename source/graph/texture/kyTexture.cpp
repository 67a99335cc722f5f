/*
 * Keeps one GL texture name per context for an image and brings it up to date on activation.
 * activate finds or renews the context's entry, binds its name and compares the update ID recorded
 * in m_appliedIDs with the image's; when they differ, uploadTexture sends the parameters, the base
 * image and the mip levels through uploadImage. The plain setters only store a value for the next
 * upload, while changes that need new storage go through reBind, which queues the old names for
 * deletion. An image is fitted to the size limits before use, so the held image can differ from
 * the one passed in.
 */
#include "kyTexture.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMath.h"
#include "kyMessage.h"
#include "kyStateAttribute.h"
#include "kyThreadDeallocator.h"
#include "kyTime.h"
#include "kyVideo.h"
#include "implementation/kyGraphStreamFields.h"
#include "implementation/kyTextureConstants.h"

KY_DEFINE_TYPE(kyTexture, kyObject);

namespace {

/// Object streams create the class from the moment the library is loaded
/// (after the type record above).
const bool s_textureFactoryRegistered = (kyObject::registerFactoryObject(new kyTexture()), true);

} // namespace

namespace {

typedef kyGraphicsAbstractionLayer kyTextureGL;

/// The bytes of one 4 x 4 block of a compressed format, 0 for others.
unsigned int kyTextureBlockBytes(unsigned int format)
{
    // uploadImage multiplies this by the number of blocks to get the bytes it needs. Each format
    // it accepts must be listed here as well: a 0 would make the needed size 0 and its length
    // check would pass for any array.
    switch (format) {
    case 0x83F0: case 0x83F1: case 0x9270: case 0x9274: case 0x9276:
        return 8;
    case 0x83F2: case 0x83F3: case 0x9272: case 0x9278:
        return 16;
    default:
        return 0;
    }
}

/// The bytes of one element the graphics library reads (the component size
/// of the unpack rule) for a component type; 0 for types not checked.
unsigned int kyTextureElementBytes(kyComponentType type)
{
    // A 0 makes checkUploadSpan skip its length check for that type. The three packed types count
    // 2 bytes for the whole pixel, as one element holds all components.
    switch (type) {
    case KY_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT:
    case KY_COMPONENT_TYPE_HALF_FLOAT:
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV:
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV:
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV: return 2;
    case KY_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
    }
}

bool kyTextureIsPacked(kyComponentType type)
{
    // For these types the span check counts one element per pixel whatever the format says: an RGB
    // pixel in 5_6_5 takes 2 bytes, not 3 x 2 = 6.
    return type == KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV || type == KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV ||
           type == KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV;
}

/// Components per pixel of a pixel format as the graphics library counts them.
unsigned int kyTextureFormatComponents(unsigned int format, unsigned int fallback)
{
    // The fallback is the image's own component count, used for formats the list does not know.
    switch (format) {
    case KY_GL_ALPHA: case KY_GL_LUMINANCE: case KY_GL_DEPTH_COMPONENT: case 0x1900: return 1;
    case KY_GL_LUMINANCE_ALPHA: return 2;
    case KY_GL_RGB: case 0x80E0: return 3;
    case KY_GL_RGBA: case 0x80E1: return 4;
    default: return fallback;
    }
}

/// Whether the texture's debug statistics are on in the context (state
/// attribute debug mode bit value 4).
bool kyTextureCounts(kyContext* context)
{
    // Without a context or a current state attribute the statistics count as off.
    const kyStateAttribute* attribute = context ? context->getCurrentStateAttribute() : nullptr;
    return attribute && (attribute->getDebugMode() & 4) != 0;
}

} // namespace

kyTexture::kyTexture()
    : m_contextEntries(1), m_wrapS(KY_GL_CLAMP_TO_EDGE), m_wrapT(KY_GL_CLAMP_TO_EDGE), m_wrapR(KY_GL_CLAMP_TO_EDGE),
      m_magFilter(KY_GL_LINEAR), m_minFilter(KY_GL_LINEAR), m_compareMode(0), m_compareFunc(KY_GL_ALWAYS),
      m_textureMemory(0), m_borderColor(nullptr), m_borderWidth(0), m_internalFormat(KY_GL_RGB),
      m_textureType(KY_GL_TEXTURE_2D), m_flags(KY_TEXTURE_FLAG_BIND)
{
    m_contextEntries.setCapacity(4);
}

// The copy shares the image and the mip level images but starts with no context entries, so it
// generates its own GL names and never deletes those of the original. The border colour is
// duplicated because each destructor deletes its own. Only the five lowest flag bits are taken
// over.
kyTexture::kyTexture(const kyTexture& other)
    : kyObject(other), m_contextEntries(1), m_mipMaps(other.m_mipMaps), m_wrapS(other.m_wrapS), m_wrapT(other.m_wrapT),
      m_wrapR(other.m_wrapR), m_magFilter(other.m_magFilter), m_minFilter(other.m_minFilter),
      m_compareMode(other.m_compareMode), m_compareFunc(other.m_compareFunc), m_textureMemory(other.m_textureMemory),
      m_borderColor(other.m_borderColor ? new kyRGBA(*other.m_borderColor) : nullptr),
      m_borderWidth(other.m_borderWidth), m_internalFormat(other.m_internalFormat),
      m_textureType(other.m_textureType), m_flags(other.m_flags & 0x1F)
{
    m_contextEntries.setCapacity(4);
    m_image = other.m_image.get(); // shared, never cloned
}

kyTexture::~kyTexture()
{
    // Hands the created names to the deletion queues of their contexts; the destructor itself
    // makes no GL call.
    reBind();
    delete m_borderColor;
}

kyReference* kyTexture::clone() const
{
    return new kyTexture(*this);
}

bool kyTexture::useDeepCopy() const
{
    // Copy mode bit value 4 turns deep copying off for textures.
    return (getCopyMode() & 4) == 0;
}

bool kyTexture::operator==(const kyTexture& other) const
{
    // Two textures whose images are both named _NORMAL_, or both _SPECULAR_, are equal at once,
    // whatever their images, filters or formats. The name is therefore part of how textures
    // compare, which is one reason a resampled image must keep it.
    if (m_image.get() && other.m_image.get()) {
        const kyString& a = m_image->getName();
        const kyString& b = other.m_image->getName();
        if ((a == kyString("_NORMAL_") && b == kyString("_NORMAL_")) ||
            (a == kyString("_SPECULAR_") && b == kyString("_SPECULAR_")))
            return true;
    }
    // Images are compared by pointer, not by pixels: two separately loaded copies of one picture
    // make the textures unequal. The sizes are checked first so that both iterators below run over
    // the same number of levels.
    if (m_image.get() != other.m_image.get() || m_mipMaps.getSize() != other.m_mipMaps.getSize())
        return false;
    kyListIterator<kyImage> mine(m_mipMaps);
    kyListIterator<kyImage> theirs(other.m_mipMaps);
    for (unsigned int i = 0; i < m_mipMaps.getSize(); ++i)
        if (mine.iterate() != theirs.iterate())
            return false;
    if (m_wrapS != other.m_wrapS || m_wrapT != other.m_wrapT || m_wrapR != other.m_wrapR ||
        m_magFilter != other.m_magFilter || m_minFilter != other.m_minFilter ||
        m_compareFunc != other.m_compareFunc || m_compareMode != other.m_compareMode)
        return false;
    // Both must have a colour or both must lack one; after this test the other pointer can be
    // dereferenced whenever this one can.
    if ((m_borderColor == nullptr) != (other.m_borderColor == nullptr))
        return false;
    if (m_borderColor && *m_borderColor != *other.m_borderColor)
        return false;
    // Mask 0x1D compares the flag bits of value 1, 4, 8 and 16. A difference in the bit of value 2
    // alone leaves the textures equal, although the copy constructor carries that bit over with
    // 0x1F.
    return m_borderWidth == other.m_borderWidth && m_internalFormat == other.m_internalFormat &&
           m_textureType == other.m_textureType && (m_flags & 0x1D) == (other.m_flags & 0x1D);
}

// --- Image and format ------------------------------------------------------

kyImage* kyTexture::setImage(kyImage* image, bool dropAlpha)
{
    // Setting the held image again is a no-op, so a different dropAlpha has no effect on it;
    // setComponents can be called directly for that.
    if (image == m_image.get())
        return image;
    m_image = image;
    m_flags &= static_cast<unsigned char>(~KY_TEXTURE_FLAG_SUB_MIPMAPS);
    fitImageToLimits();
    // Read back from the member, because fitImageToLimits may have put a resampled image in place
    // of the argument. For the same reason callers should go on with the returned pointer rather
    // than the one they passed.
    kyImage* held = m_image.get();
    if (held) {
        // A video reports the component count of its frames through its own method, so that value
        // replaces the general one.
        unsigned char components = held->getComponents();
        if (held->isOfType(kyVideo::getClassType()))
            components = static_cast<kyVideo*>(held)->getVideoComponents();
        setComponents(components, held->getComponentType(), dropAlpha);
    }
    return m_image.get();
}

void kyTexture::setComponents(unsigned char components, kyComponentType type, bool dropAlpha)
{
    static const unsigned int floatFormats[4][2] = {{0x8818, 0x8818}, {0x8819, 0x8818}, {0x8815, 0x8815}, {0x8814, 0x8815}};
    static const unsigned int halfFormats[4][2] = {{0x881E, 0x881E}, {0x881F, 0x881E}, {0x881B, 0x881B}, {0x881A, 0x881B}};
    static const unsigned int otherFormats[4][2] = {{0x1909, 0x1909}, {0x190A, 0x1909}, {0x1907, 0x1907}, {0x1908, 0x1907}};
    settingChanged();
    // A count of 0 returns silently for ordinary types, leaving the format as it is; with a float
    // or half float type it is reported like a count above 4.
    const bool special = type == KY_COMPONENT_TYPE_FLOAT || type == KY_COMPONENT_TYPE_HALF_FLOAT;
    if (components == 0 && !special)
        return;
    if (components == 0 || components > 4) {
        kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL),
                           "Wrong component number in kyTexture");
        return;
    }
    const unsigned int(*table)[2] = type == KY_COMPONENT_TYPE_FLOAT       ? floatFormats
                                    : type == KY_COMPONENT_TYPE_HALF_FLOAT ? halfFormats
                                                                           : otherFormats;
    // The row is the component count less one, the column whether alpha is dropped. Four unsigned
    // byte components give row 3: 0x1908 with alpha and 0x1907 without, the same value as for
    // three components. Rows for 1 and 3 components have no alpha to drop, so both columns match.
    const unsigned int format = table[components - 1][dropAlpha ? 1 : 0];
    // Only another internal format needs new storage. With the same format the names stay and the
    // settingChanged call above is enough.
    if (format != m_internalFormat) {
        m_internalFormat = format;
        reBind();
    }
}

void kyTexture::setInternalFormat(kyGfxInternalTextureFormat format)
{
    if (format != m_internalFormat) {
        m_internalFormat = format;
        reBind();
    }
}

// --- Settings ----------------------------------------------------------------

void kyTexture::setTextureType(kyTextureType type) { m_textureType = type; settingChanged(); }
// These setters make no GL call and so need no current context. The value reaches GL in
// uploadTexture, on the next activation that uploads.
void kyTexture::setWrapS(kyTextureWrapMode mode) { m_wrapS = mode; settingChanged(); }
void kyTexture::setWrapT(kyTextureWrapMode mode) { m_wrapT = mode; settingChanged(); }
void kyTexture::setWrapR(kyTextureWrapMode mode) { m_wrapR = mode; settingChanged(); }
void kyTexture::setMagFilter(kyTextureMagFilter filter) { m_magFilter = filter; settingChanged(); }
void kyTexture::setMinFilter(kyTextureMinFilter filter) { m_minFilter = filter; settingChanged(); }
void kyTexture::setTextureCompareMode(kyTextureCompareMode mode) { m_compareMode = mode; settingChanged(); }
void kyTexture::setTextureCompareFunc(kyTextureCompareFunc function) { m_compareFunc = function; settingChanged(); }

kyRGBA& kyTexture::borderColor()
{
    // Created on first use as opaque black and owned by this texture. A caller that changes the
    // colour through the reference does not mark the texture as changed; setBorder does both.
    if (!m_borderColor)
        m_borderColor = new kyRGBA(static_cast<unsigned char>(0), static_cast<unsigned char>(0), static_cast<unsigned char>(0), static_cast<unsigned char>(255));
    return *m_borderColor;
}

void kyTexture::setBorder(float r, float g, float b, float a)
{
    borderColor().setComponents(r, g, b, a);
    settingChanged();
}

void kyTexture::setFlag(unsigned char bit, bool on)
{
    if (on)
        m_flags |= bit;
    else
        m_flags &= static_cast<unsigned char>(~bit);
}

void kyTexture::useMipMaps(bool on)
{
    // The early return matters: a repeated useMipMaps(true) would otherwise throw away levels
    // given by setMipMaps. On a real change the list is emptied, and uploadTexture builds the
    // levels when it next finds the flag set and the list empty.
    if (on == useMipMaps())
        return;
    setFlag(KY_TEXTURE_FLAG_MIPMAPS, on);
    m_mipMaps.clear();
    reBind();
}

void kyTexture::setMipMaps(const kyRefList<kyImage>& mipMaps)
{
    // A caller may pass this texture's own list, which then needs no copy. The levels now come
    // from the caller, not from the image's sub-images, hence the cleared flag below.
    if (&mipMaps != &m_mipMaps)
        m_mipMaps = mipMaps;
    setFlag(KY_TEXTURE_FLAG_MIPMAPS, true);
    setFlag(KY_TEXTURE_FLAG_SUB_MIPMAPS, false);
    reBind();
}

void kyTexture::compressImageOnGPU(bool on)
{
    if (on == ((m_flags & KY_TEXTURE_FLAG_COMPRESS_ON_GPU) != 0))
        return;
    // The choice between plain and compressed storage is made when the storage is created, so the
    // old names have to go.
    setFlag(KY_TEXTURE_FLAG_COMPRESS_ON_GPU, on);
    reBind();
}

void kyTexture::disposeImage(bool on)
{
    if (on == ((m_flags & KY_TEXTURE_FLAG_DISPOSE_IMAGE) != 0))
        return;
    setFlag(KY_TEXTURE_FLAG_DISPOSE_IMAGE, on);
    reBind();
}

// --- Texture names -------------------------------------------------------------

void kyTexture::reBind()
{
    // A GL name can only be deleted with its own context current, so each created name goes into
    // the queue kept for its context. Clearing m_name and m_created makes a reused entry generate
    // a fresh name instead of binding one that is waiting for deletion.
    for (unsigned int i = 0; i < m_contextEntries.getSize(); ++i) {
        kyTextureContextEntry& entry = m_contextEntries[i];
        if (entry.m_deletionQueue.get() && entry.m_created) {
            entry.m_deletionQueue->addID(entry.m_name);
            entry.m_name = 0;
            entry.m_created = 0;
        }
    }
    // The entries keep their queues and serial numbers for reuse.
    m_contextEntries.setSize(0);
    // The new names have no storage yet: every context uploads again.
    settingChanged();
}

void kyTexture::setBind(bool on)
{
    // Without the bind flag activate no longer looks at the entries, so the names are given up
    // first.
    if (!on)
        reBind();
    setFlag(KY_TEXTURE_FLAG_BIND, on);
}

kyTextureContextEntry& kyTexture::entryFor(unsigned int id)
{
    // Entries past the count keep what reBind left (queue, serial number,
    // a name without storage); new storage starts with default entries.
    return m_contextEntries[id];
}

void kyTexture::renewEntry(kyTextureContextEntry& entry, kyContext* owner)
{
    // The queue and serial number are taken from the new context, and the recorded update ID is
    // set to 0 so that what was uploaded for the former context does not count as present in this
    // one.
    entry.m_deletionQueue = owner->getTextureStorage();
    entry.m_serialNumber = owner->getSerialNumber();
    entry.m_created = 0;
    entry.m_name = 0; // the old name belonged to a context that is gone
    m_appliedIDs.setUpdateID(owner->getContextID(), 0);
}

unsigned int kyTexture::getTextureID(kyContext* context)
{
    // Entries belong to the state owner, so contexts with the same owner use one name and one
    // recorded update ID.
    kyContext* owner = context->getStateOwner();
    kyTextureContextEntry& entry = entryFor(owner->getContextID());
    // A context ID can come back with a different context behind it. The serial number tells the
    // two apart, and an entry without a queue has not been set up yet.
    if (entry.m_serialNumber != owner->getSerialNumber() || !entry.m_deletionQueue.get())
        renewEntry(entry, owner);
    // Generates a name without setting m_created, so a later activate still treats it as new and
    // uploads in full.
    if (entry.m_name == 0)
        kyTextureGL::imp_kyGenTextures(1, &entry.m_name);
    return entry.m_name;
}

// --- Activation ----------------------------------------------------------------

bool kyTexture::activate(kyContext* context)
{
    kyContext* owner = context->getStateOwner();
    const unsigned int id = owner->getContextID();
    const kyTextureType target = m_textureType;
    // Becomes true when a name was set up or something was uploaded. The caller gets false both
    // for a texture that was already up to date and for a failed upload.
    bool changed = false;

    if (!(m_flags & KY_TEXTURE_FLAG_BIND)) {
        // Uploaded into whatever texture is bound, every time.
        if (!uploadTexture(context, true))
            return false;
        changed = true;
    } else {
        kyTextureContextEntry& entry = entryFor(id);
        // Done before the name is looked at, since renewEntry clears a name that is meaningless in
        // this context.
        if (entry.m_serialNumber != owner->getSerialNumber() || !entry.m_deletionQueue.get()) {
            renewEntry(entry, owner);
            changed = true;
        }
        double start = 0.0;
        bool isNew = false;
        // Tests m_created and not the name, because getTextureID may already have generated one
        // that has no storage. isNew then asks for a full upload, as a partial one needs existing
        // storage.
        if (!entry.m_created) {
            start = kyTime::systemSeconds();
            if (entry.m_name == 0)
                kyTextureGL::imp_kyGenTextures(1, &entry.m_name);
            entry.m_created = 1;
            isNew = true;
            changed = true;
        }
        // The parameter and image calls in uploadTexture act on the bound texture, so the bind has
        // to come first.
        kyTextureGL::imp_kyBindTexture(target, entry.m_name);

        kyImage* image = m_image.get();
        if (image) {
            if (image->isOfType(kyVideo::getClassType())) {
                // A video without given levels falls back to plain linear filtering. A mip map
                // filter with no levels to read would leave the texture incomplete in GL. The
                // members themselves are changed, so this lasts beyond the current activation.
                if ((m_flags & KY_TEXTURE_FLAG_MIPMAPS) && m_mipMaps.isEmpty()) {
                    m_magFilter = m_minFilter = KY_GL_LINEAR;
                    m_flags &= static_cast<unsigned char>(~KY_TEXTURE_FLAG_MIPMAPS);
                }
                // Comes before the update ID comparison, so a change that the new time brings
                // about is uploaded in this same activation.
                static_cast<kyVideo*>(image)->setTime(context->getFrameTime());
            }
            if (m_appliedIDs.getUpdateID(id) != image->getUpdateID()) {
                // For a new name the clock already runs and the measured time includes generating
                // and binding it; otherwise it starts here.
                if (start == 0.0)
                    start = kyTime::systemSeconds();
                if (!uploadTexture(context, isNew))
                    return false;
                context->addTextureUploadTime(kyTime::systemSeconds() - start);
                changed = true;
            }
        } else if (m_appliedIDs.getUpdateID(id) != KY_TEXTURE_APPLIED_NO_IMAGE) {
            // With no image only the parameters are sent. The special ID recorded afterwards keeps
            // this from being repeated on every activation.
            if (!uploadTexture(context, isNew))
                return false;
            m_appliedIDs.setUpdateID(id, KY_TEXTURE_APPLIED_NO_IMAGE);
            changed = true;
        }
        // Drops the main-memory image once the upload is through. The next activation takes the
        // branch without an image, sends the parameters once more and leaves the pixels in GL as
        // they are.
        if (m_flags & KY_TEXTURE_FLAG_DISPOSE_IMAGE) {
            m_image = nullptr;
            m_mipMaps.clear();
        }
    }

    // Counted per activation, not per texture: one used three times adds its bytes three times.
    if (kyTextureCounts(context)) {
        context->setTextureActivations(context->getTextureActivations() + 1);
        context->setTextureBytes(context->getTextureBytes() + m_textureMemory);
    }
    // In fixed-function GL an enabled 3D target wins over 2D, and 2D over 1D. A 1D texture
    // therefore needs both higher targets off, a 2D texture only the 3D one, and a 3D texture can
    // leave the lower ones on.
    switch (target) {
    case KY_GL_TEXTURE_1D:
        kyTextureGL::imp_kyEnable(KY_GL_TEXTURE_1D);
        kyTextureGL::imp_kyDisable(KY_GL_TEXTURE_2D);
        kyTextureGL::imp_kyDisable(KY_GL_TEXTURE_3D);
        break;
    case KY_GL_TEXTURE_2D:
        kyTextureGL::imp_kyEnable(KY_GL_TEXTURE_2D);
        kyTextureGL::imp_kyDisable(KY_GL_TEXTURE_3D);
        break;
    case KY_GL_TEXTURE_3D:
        kyTextureGL::imp_kyEnable(KY_GL_TEXTURE_3D);
        break;
    default:
        break;
    }
    return changed;
}

void kyTexture::deactivate(kyContext* /*context*/)
{
    kyTextureGL::imp_kyDisable(KY_GL_TEXTURE_1D);
    kyTextureGL::imp_kyDisable(KY_GL_TEXTURE_2D);
    // Where 3D textures are not supported the target is unknown to GL and naming it would raise an
    // error.
    if (kyGraphicsEngine::s_has_3d_texture)
        kyTextureGL::imp_kyDisable(KY_GL_TEXTURE_3D);
}

bool kyTexture::uploadTexture(kyContext* context, bool full)
{
    const kyTextureType target = m_textureType;
    const unsigned int id = context->getStateOwner()->getContextID();

    // Only wrap modes for axes the target has are sent: S for 1D, S and T for 2D, all three for
    // the rest.
    if (target != KY_GL_TEXTURE_1D) {
        if (target != KY_GL_TEXTURE_2D)
            kyTextureGL::imp_kyTexParameteri(target, KY_GL_TEXTURE_WRAP_R, static_cast<int>(m_wrapR));
        kyTextureGL::imp_kyTexParameteri(target, KY_GL_TEXTURE_WRAP_T, static_cast<int>(m_wrapT));
    }
    kyTextureGL::imp_kyTexParameteri(target, KY_GL_TEXTURE_WRAP_S, static_cast<int>(m_wrapS));
    kyTextureGL::imp_kyTexParameteri(target, KY_GL_TEXTURE_MAG_FILTER, static_cast<int>(m_magFilter));
    kyTextureGL::imp_kyTexParameteri(target, KY_GL_TEXTURE_MIN_FILTER, static_cast<int>(m_minFilter));
    if (kyGraphicsEngine::s_compare_func) {
        kyTextureGL::imp_kyTexParameteri(target, KY_GL_TEXTURE_COMPARE_FUNC, static_cast<int>(m_compareFunc));
        kyTextureGL::imp_kyTexParameteri(target, KY_GL_TEXTURE_COMPARE_MODE, static_cast<int>(m_compareMode));
    }
    // The border colour is sent only when there is a border. If none was ever set, borderColor()
    // creates opaque black at this point.
    if (m_borderWidth != 0) {
        kyRGBA& colour = borderColor();
        colour.convertToFloat();
        const float values[4] = {colour.getRed(), colour.getGreen(), colour.getBlue(), colour.getAlpha()};
        kyTextureGL::imp_kyTexParameterfv(target, KY_GL_TEXTURE_BORDER_COLOR, values);
    }
    // Has to run before the base image is sent, because GL builds its automatic levels when level
    // 0 is written. Sub-images are preferred as levels if the image has them. The first argument
    // stays false: a reBind here would queue the name that is bound right now for deletion.
    if ((m_flags & KY_TEXTURE_FLAG_MIPMAPS) && m_mipMaps.isEmpty()) {
        if (kyGraphicsEngine::s_auto_mipmap) {
            if (m_image.get() && m_image->hasSubImage())
                createMipMaps(false, false);
            else
                kyTextureGL::imp_kyTexParameteri(target, KY_GL_GENERATE_MIPMAP, 1);
        } else {
            createMipMaps(false, false);
        }
    }

    kyImage* image = m_image.get();
    // An image without pixels yet is not an error. No update ID is recorded on this path, so the
    // next activation looks at the image again.
    if (!image || !image->hasCreatedArray())
        return true;
    if (kyTextureCounts(context))
        context->setTextureUploads(context->getTextureUploads() + 1);
    // A layout change can alter size or format, which a partial upload into the old storage cannot
    // follow, so it forces a full one. The image is read again since fitting may have replaced it.
    bool fullUpload = full;
    if (checkUpdateContextTexture(id)) {
        fullUpload = true;
        image = m_image.get();
        if (!image)
            return true;
    }
    // Recorded before the upload: a failed upload is retried only after the
    // image or a setting changes.
    m_appliedIDs.setUpdateID(id, image->getUpdateID());
    if (!uploadImage(image, 0, fullUpload))
        return false;
    // The list holds the levels below the base in order, so the first entry is level 1. The first
    // level that fails ends the upload.
    if (m_flags & KY_TEXTURE_FLAG_MIPMAPS) {
        unsigned int level = 1;
        kyListIterator<kyImage> it(m_mipMaps);
        for (kyImage* mip = it.iterate(); mip; mip = it.iterate(), ++level)
            if (!uploadImage(mip, level, fullUpload))
                return false;
    }
    return true;
}

bool kyTexture::checkUploadSpan(kyImage* image, unsigned int alignment, bool advanced)
{
    // Works out how many bytes GL would read with the given unpack settings, in 64 bits so that
    // large sizes do not wrap at 32. Depth counts for 3D textures only, as the other targets read
    // a single slice.
    const unsigned long long w = image->getWidth();
    const unsigned long long h = image->getHeight();
    const unsigned long long d = m_textureType == KY_GL_TEXTURE_3D ? image->getDepth() : 1;
    if (w == 0 || h == 0 || d == 0)
        return true;
    const kyComponentType type = image->getComponentType();
    const unsigned int element = kyTextureElementBytes(type);
    if (element == 0)
        return true; // bitmaps and unknown types are the graphics library's business
    // uploadImage sends depth images as luminance, so they are counted the same way, with one
    // component per pixel.
    const unsigned int format =
        image->getFormat() == KY_IMAGE_FORMAT_DEPTH_COMPONENT ? KY_GL_LUMINANCE
                                                              : static_cast<unsigned int>(image->getFormat());
    const unsigned long long components = kyTextureIsPacked(type) ? 1 : kyTextureFormatComponents(format, image->getComponents());
    const unsigned long long pixel = element * components;
    // A row length of 0 means the width. Without advanced pixel storage uploadImage does not send
    // row length and skips, so they must not count here either.
    const unsigned long long rowLength = advanced && image->getRowLength() ? image->getRowLength() : w;
    const unsigned long long skipRows = advanced ? image->getSkipRows() : 0;
    const unsigned long long skipPixels = advanced ? image->getSkipPixels() : 0;
    unsigned long long rowBytes = pixel * rowLength;
    // GL pads rows only when an element is smaller than the alignment. Five RGB byte pixels take
    // 15 bytes, which alignment 4 rounds up: (15 + 3) / 4 * 4 = 16.
    if (element < alignment)
        rowBytes = (rowBytes + alignment - 1) / alignment * alignment;
    const unsigned long long imageBytes = rowBytes * h; // image height is never set
    // The last row is counted without its padding, as GL does not read that. A 5 x 2 RGB byte
    // image with alignment 4 needs 1 * 16 + 5 * 3 = 31 bytes, not 32.
    const unsigned long long needed =
        (d - 1) * imageBytes + (skipRows + h - 1) * rowBytes + (skipPixels + w) * pixel;
    const unsigned long long held = image->getArray().getSize();
    if (needed <= held)
        return true;
    kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL),
                       "Texture image '%s' holds %d bytes, the upload reads %d", image->getName(), held, needed);
    return false;
}

bool kyTexture::uploadImage(kyImage* image, unsigned int level, bool full)
{
    const kyTextureType target = m_textureType;
    const int w = static_cast<int>(image->getWidth());
    const int h = static_cast<int>(image->getHeight());
    const int d = static_cast<int>(image->getDepth());
    const int border = m_borderWidth;
    // A local copy: the compressed variant chosen below must not replace m_internalFormat, which
    // comparison and streaming use.
    unsigned int internal = m_internalFormat;

    if (image->isCompressed()) {
        const unsigned int format = image->getFormat();
        bool supported = false;
        // Formats GL can take go up as they are. A known format without support is unpacked
        // further down, and an unknown one is refused, since there is no block size to check it
        // with.
        if (format >= 0x83F0 && format <= 0x83F3)
            supported = kyGraphicsEngine::s_compressed_s3tc != 0;
        else if (format == 0x9270 || format == 0x9272 || format == 0x9274 || format == 0x9276 || format == 0x9278)
            supported = kyGraphicsEngine::s_compressed_etc2 != 0;
        else {
            kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL),
                               "Unknown texture compression format (%d)", static_cast<int>(format));
            return false;
        }
        if (supported) {
            // The blocks the size needs (all slices for a 3D texture) must be there.
            const unsigned long long blocks = (static_cast<unsigned long long>(w) + 3) / 4 *
                                              ((static_cast<unsigned long long>(h) + 3) / 4) *
                                              (target == KY_GL_TEXTURE_3D ? static_cast<unsigned long long>(d) : 1);
            // Sides are rounded up to whole blocks: 10 x 6 pixels make 3 * 2 = 6 blocks, which is
            // 48 bytes at 8 bytes a block.
            const unsigned long long needed = blocks * kyTextureBlockBytes(format);
            const unsigned long long held = image->getArray().getSize();
            if (needed > held) {
                kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL),
                                   "Texture image '%s' holds %d bytes, the upload reads %d", image->getName(), held,
                                   needed);
                return false;
            }
            // The computed size is passed, not the array's, because GL demands exactly the size
            // that follows from the dimensions and the array may hold more.
            const int size = static_cast<int>(needed);
            const void* data = image->getArray().getData();
            switch (target) {
            case KY_GL_TEXTURE_1D:
                kyTextureGL::imp_kyCompressedTexImage1D(target, static_cast<int>(level), format, w, border, size, data);
                break;
            case KY_GL_TEXTURE_2D:
                kyTextureGL::imp_kyCompressedTexImage2D(target, static_cast<int>(level), format, w, h, border, size,
                                                        data);
                break;
            case KY_GL_TEXTURE_3D:
                kyTextureGL::imp_kyCompressedTexImage3D(target, static_cast<int>(level), format, w, h, d, border,
                                                        size, data);
                break;
            default:
                break;
            }
            // This path creates the storage anew whatever full says, and leaves m_textureMemory as
            // it was.
            return true;
        }
        // Format, component type and data are read from the image only after this, so the plain
        // upload below works with the unpacked pixels.
        if (!image->uncompress())
            return false;
    } else if (kyGraphicsEngine::s_compressed_textures && (m_flags & KY_TEXTURE_FLAG_COMPRESS_ON_GPU)) {
        // Asks GL to do the compressing. Internal formats that are not listed pass unchanged and
        // are stored as they are.
        switch (internal) {
        case KY_GL_ALPHA: internal = 0x84E9; break;
        case KY_GL_LUMINANCE: internal = 0x84EA; break;
        case KY_GL_LUMINANCE_ALPHA: internal = 0x84EB; break;
        case KY_GL_INTENSITY: internal = 0x84EC; break;
        case KY_GL_RGB: internal = 0x84ED; break;
        case KY_GL_RGBA: internal = 0x84EE; break;
        default: break;
        }
    }

    // Alignment 0 means no padding; the graphics library rejects 0 (and
    // would keep the previous value), so 1 is sent.
    unsigned int alignment = image->getAlignment() ? image->getAlignment() : 1;
    if (alignment != 1 && alignment != 2 && alignment != 4 && alignment != 8) {
        // Row alignments the graphics library does not take (the float
        // presets' 6, 12, 16) would also be refused: the largest one it takes
        // that divides the image's row gives the same rows.
        const unsigned int row = image->getRowSize(image->getWidth());
        // A row of 48 bytes gives 8, one of 60 gives 4, since 60 / 8 leaves a rest.
        alignment = row % 8 == 0 ? 8 : row % 4 == 0 ? 4 : row % 2 == 0 ? 2 : 1;
    }
    const bool advanced = kyGraphicsEngine::s_advanced_pixel_storage != 0;
    // Gets the same alignment and storage switch that are used for the calls below. If those ever
    // change, the check has to change with them, or it measures a different read from the one GL
    // makes.
    if ((target == KY_GL_TEXTURE_1D || target == KY_GL_TEXTURE_2D || target == KY_GL_TEXTURE_3D) &&
        !checkUploadSpan(image, alignment, advanced))
        return false;
    // Unpack settings are state of the GL context and outlive the upload. All of them are sent
    // each time, zeros included, so that nothing left by an earlier image shifts this one.
    kyTextureGL::imp_kyPixelStorei(KY_GL_UNPACK_ALIGNMENT, static_cast<int>(alignment));
    if (advanced) {
        kyTextureGL::imp_kyPixelStorei(KY_GL_UNPACK_SWAP_BYTES, image->getSwapBytes() ? 1 : 0);
        kyTextureGL::imp_kyPixelStorei(KY_GL_UNPACK_ROW_LENGTH, static_cast<int>(image->getRowLength()));
        kyTextureGL::imp_kyPixelStorei(KY_GL_UNPACK_SKIP_ROWS, static_cast<int>(image->getSkipRows()));
        kyTextureGL::imp_kyPixelStorei(KY_GL_UNPACK_SKIP_PIXELS, static_cast<int>(image->getSkipPixels()));
        kyTextureGL::imp_kyPixelStorei(KY_GL_UNPACK_LSB_FIRST, image->getLSBFirst() ? 1 : 0);
    }

    const kyEnum format = static_cast<kyEnum>(image->getFormat());
    const kyEnum type = static_cast<kyEnum>(image->getComponentType());
    const void* data = image->getArray().getData();
    const int lvl = static_cast<int>(level);
    // Depth values travel as luminance pixels through the 2D calls, matching the one component
    // that checkUploadSpan counts for them.
    if (image->getFormat() == KY_IMAGE_FORMAT_DEPTH_COMPONENT) {
        if (full)
            kyTextureGL::imp_kyTexImage2D(target, lvl, static_cast<int>(internal), w, h, border, KY_GL_LUMINANCE, type,
                                          data);
        else
            kyTextureGL::imp_kyTexSubImage2D(target, lvl, 0, 0, w, h, KY_GL_LUMINANCE, type, data);
    } else if (full) {
        // These calls create the storage along with the pixels, so they suit a new name or a
        // changed layout. The partial calls further down overwrite existing storage of the same
        // size.
        switch (target) {
        case KY_GL_TEXTURE_1D:
            kyTextureGL::imp_kyTexImage1D(target, lvl, static_cast<int>(internal), w, border, format, type, data);
            break;
        case KY_GL_TEXTURE_2D:
            kyTextureGL::imp_kyTexImage2D(target, lvl, static_cast<int>(internal), w, h, border, format, type, data);
            break;
        case KY_GL_TEXTURE_3D:
            kyTextureGL::imp_kyTexImage3D(target, lvl, static_cast<int>(internal), w, h, d, border, format, type,
                                          data);
            break;
        default:
            break;
        }
    } else {
        switch (target) {
        case KY_GL_TEXTURE_1D:
            kyTextureGL::imp_kyTexSubImage1D(target, lvl, 0, w, format, type, data);
            break;
        case KY_GL_TEXTURE_2D:
            kyTextureGL::imp_kyTexSubImage2D(target, lvl, 0, 0, w, h, format, type, data);
            break;
        case KY_GL_TEXTURE_3D:
            kyTextureGL::imp_kyTexSubImage3D(target, lvl, 0, 0, 0, w, h, d, format, type, data);
            break;
        default:
            break;
        }
    }

    unsigned int size = image->getArray().getSize();
    // GL may have stored the level compressed, in which case the array size says little about the
    // memory used; the real size is asked back where compression is supported.
    if (kyGraphicsEngine::s_compressed_textures) {
        int compressed = 0;
        kyTextureGL::imp_kyGetTexLevelParameteriv(target, lvl, KY_GL_TEXTURE_COMPRESSED, &compressed);
        if (compressed) {
            int bytes = 0;
            kyTextureGL::imp_kyGetTexLevelParameteriv(target, lvl, KY_GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &bytes);
            size = static_cast<unsigned int>(bytes);
        }
    }
    // Level 0 starts the sum afresh and the others add to it, so levels have to be uploaded from 0
    // upwards, as uploadTexture does.
    if (level == 0)
        m_textureMemory = size;
    else
        m_textureMemory += size;
    return true;
}

// --- Limits and mip maps -------------------------------------------------------

void kyTexture::fitImageToLimits()
{
    // Stays 0 when there is no image to measure.
    m_textureMemory = 0;
    kyImage* image = m_image.get();
    if (!image)
        return;
    const kyMessageLevel warning = static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);
    const unsigned int original[2] = {image->getWidth(), image->getHeight()};
    unsigned int w = original[0];
    unsigned int h = original[1];
    // 8192 stands in as long as the engine has no positive size limit to offer.
    const unsigned int limit = kyGraphicsEngine::s_maxtexturesize > 0
                                   ? static_cast<unsigned int>(kyGraphicsEngine::s_maxtexturesize)
                                   : 8192u;
    const kyString& name = image->getName();
    // Each side is cut on its own, so proportions can change: with a limit of 8192 an image of
    // 10000 x 500 becomes 8192 x 500.
    if (w > limit && h > limit) {
        kyMessage::message(warning, "Resample texture '%s' (width (%d) and height (%d) to big (>%d))", name, w, h,
                           limit);
        w = h = limit;
    } else if (w > limit) {
        kyMessage::message(warning, "Resample texture '%s' (width (%d) to big (>%d))", name, w, limit);
        w = limit;
    } else if (h > limit) {
        kyMessage::message(warning, "Resample texture '%s' (height (%d) to big (>%d))", name, h, limit);
        h = limit;
    }
    // Mip maps ask for powers of two even where GL takes other sizes, since createMipMaps halves
    // the sides step by step. The 8192 x 500 image from above would end as 8192 x 512.
    if (!kyGraphicsEngine::s_npot_texture || (m_flags & KY_TEXTURE_FLAG_MIPMAPS)) {
        const unsigned int W = static_cast<unsigned int>(kyGetUpperPowerOfTwo(w));
        const unsigned int H = static_cast<unsigned int>(kyGetUpperPowerOfTwo(h));
        if (W != w && H != h) {
            kyMessage::message(warning, "Resample texture '%s' (width (%d) and height (%d) not power of 2)", name, w,
                               h);
            w = W;
            h = H;
        } else if (W != w) {
            kyMessage::message(warning, "Resample texture '%s' (width (%d) not power of 2)", name, w);
            w = W;
        } else if (H != h) {
            kyMessage::message(warning, "Resample texture '%s' (height (%d) not power of 2)", name, h);
            h = H;
        }
    }
    // Both steps above only choose the target size, so the image is resampled once at most. If
    // resampling gives nothing, the image stays at its old size.
    if (w != original[0] || h != original[1]) {
        kyImage* resampled = image->reSample(w, h, image, true, 2, false);
        if (resampled) {
            // Set while the old image is still held, because name may refer to a string inside it.
            // Keeping the name also keeps the special cases in operator== working.
            resampled->setName(name);
            // The old image's memory is released off the render thread. The
            // deallocation thread looks at the counts of its queue under its
            // queue lock; the hand-over and the drop of this texture's
            // reference happen in one hold of that lock, so the thread never
            // finds the image queued but still held by this texture. (A
            // refused hand-over with no other holder destroys the image
            // here; the lock is recursive.)
            kyThreadDeallocator::waitLock();
            kyThreadDeallocator::deallocObject(image, false);
            m_image = resampled;
            kyThreadDeallocator::unLock();
        }
    }
    // Uses the member, since image may have been replaced and released just above.
    m_textureMemory = m_image->getArray().getSize();
}

bool kyTexture::checkUpdateContextTexture(unsigned int contextID)
{
    if (!m_image.get())
        return false;
    bool changed = false;
    // The layout feature is tracked per context, so each context finds out by itself that it needs
    // a full upload.
    if (m_image->checkFeature(KY_IMAGE_FEATURE_LAYOUT, contextID)) {
        fitImageToLimits();
        changed = true;
    }
    // Clears all feature bits for this context, so that the next check reports only newer changes.
    // The member is used because fitting may have swapped the image.
    if (m_image.get())
        m_image->resetFeatureMask(0xFFFFFFFFu, contextID);
    return changed;
}

bool kyTexture::createMipMaps(bool rebind, bool force)
{
    kyImage* image = m_image.get();
    if (!image)
        return false;
    // Existing levels are kept unless force is set, which makes repeated calls cheap.
    if (!m_mipMaps.isEmpty() && !force)
        return true;
    m_mipMaps.clear();
    if (rebind)
        reBind();
    m_flags |= KY_TEXTURE_FLAG_MIPMAPS;

    unsigned int w = image->getWidth();
    unsigned int h = image->getHeight();
    // The number of levels below the base, led by the larger side. An 8 x 2 image has n = 3: 4 x
    // 1, 2 x 1 and 1 x 1.
    const int n = kyGetUpperPowerOfTwoExponent(w > h ? w : h);

    // Sub-images serve as levels only if there are exactly n of them and each has the halved size
    // expected at its place. They are then shared with the image, not copied.
    if (n > 0 && image->getNumberOfSubImages() == static_cast<unsigned int>(n)) {
        bool matched = true;
        unsigned int sw = w;
        unsigned int sh = h;
        kyListIterator<kyImage> it(image->getSubImageList());
        for (kyImage* sub = it.iterate(); sub; sub = it.iterate()) {
            // A side that has reached 1 stays there while the other goes on halving.
            sw = sw > 1 ? sw / 2 : 1;
            sh = sh > 1 ? sh / 2 : 1;
            if (sub->getWidth() != sw || sub->getHeight() != sh) {
                matched = false;
                break;
            }
            m_mipMaps.append(sub);
        }
        if (matched) {
            m_flags |= KY_TEXTURE_FLAG_SUB_MIPMAPS;
            return true;
        }
        // Levels collected before the mismatch are dropped, so the code below starts from an empty
        // list.
        m_flags &= static_cast<unsigned char>(~KY_TEXTURE_FLAG_SUB_MIPMAPS);
        m_mipMaps.clear();
    }
    // GL can build the levels by itself, so the list stays empty. The call acts on the texture
    // bound at that moment. With force the levels are computed here in any case.
    if (kyGraphicsEngine::s_auto_mipmap && !force) {
        kyTextureGL::imp_kyTexParameteri(m_textureType, KY_GL_GENERATE_MIPMAP, 1);
        return true;
    }
    // Resampling works on plain pixels, not on compressed blocks.
    if (image->isCompressed() && !image->uncompress())
        return false;
    // Each level is made from the one before it, so the work shrinks with every step instead of
    // reading the full image each time.
    kyImage* previous = image;
    for (int k = 1; k <= n; ++k) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        kyImage* level = previous->reSample(w, h, previous, true, 2, false);
        if (!level)
            break;
        m_mipMaps.append(level);
        previous = level;
    }
    // An estimate, on the high side of the one third that a full chain adds. The next plain upload
    // replaces it with the summed sizes of the levels.
    m_textureMemory = static_cast<unsigned int>(image->getArray().getSize() * 1.5);
    return true;
}

// --- Object stream -------------------------------------------------------------

void kyTexture::write(kySerializeAdapter* adapter)
{
    // The field order is the stream format: read takes the fields in exactly this order and
    // getDataSize adds up the same ones, so a change here needs both of them changed too.
    kyObject::write(adapter);
    kyGraphWriteU32(adapter, m_textureType);
    kyGraphWriteU32(adapter, m_magFilter);
    kyGraphWriteU32(adapter, m_minFilter);
    kyGraphWriteU32(adapter, m_wrapR);
    kyGraphWriteU32(adapter, m_wrapS);
    kyGraphWriteU32(adapter, m_wrapT);
    adapter->write(static_cast<unsigned char>(m_flags & KY_TEXTURE_FLAG_MIPMAPS ? 1 : 0));
    kyGraphWriteU32(adapter, m_internalFormat);
    // The byte tells read whether four colour floats follow.
    adapter->write(static_cast<unsigned char>(m_borderColor ? 1 : 0));
    if (m_borderColor) {
        kyGraphWriteFloat(adapter, m_borderColor->getRed());
        kyGraphWriteFloat(adapter, m_borderColor->getGreen());
        kyGraphWriteFloat(adapter, m_borderColor->getBlue());
        kyGraphWriteFloat(adapter, m_borderColor->getAlpha());
    }
    kyGraphWriteU16(adapter, m_borderWidth);
    kyObject::writeObject(m_image.get(), adapter, 0, kyString(), true);
    adapter->write(static_cast<unsigned char>(m_flags & KY_TEXTURE_FLAG_SUB_MIPMAPS ? 1 : 0));
    // The count precedes the levels, as read has no other way to know how many chunks belong to
    // this texture.
    kyGraphWriteU32(adapter, m_mipMaps.getSize());
    kyListIterator<kyImage> it(m_mipMaps);
    for (unsigned int i = 0; i < m_mipMaps.getSize(); ++i)
        kyObject::writeObject(it.iterate(), adapter, 0, kyString(), true);
    // Adapters below version 12 do not carry the two compare fields, so all three stream methods
    // test for it.
    if (adapter->getAdapterVersion() >= 12) {
        kyGraphWriteU32(adapter, m_compareFunc);
        kyGraphWriteU32(adapter, m_compareMode);
    }
}

void kyTexture::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyGraphFieldReader in(adapter);
    in.u32(m_textureType);
    in.u32(m_magFilter);
    in.u32(m_minFilter);
    in.u32(m_wrapR);
    in.u32(m_wrapS);
    in.u32(m_wrapT);
    unsigned char flag = 0;
    // flag is reused for several fields, so it is evaluated only after a successful read;
    // otherwise a value from an earlier field could be applied.
    if (in.byte(flag))
        setFlag(KY_TEXTURE_FLAG_MIPMAPS, flag != 0);
    in.u32(m_internalFormat);
    if (in.byte(flag)) {
        // A stream without a colour also removes one this texture already had.
        if (flag == 0) {
            delete m_borderColor;
            m_borderColor = nullptr;
        } else {
            kyRGBA& colour = borderColor();
            float c[4] = {0, 0, 0, 0};
            if (in.vec4(c))
                colour.setComponents(c[0], c[1], c[2], c[3]);
        }
    }
    in.u16(m_borderWidth);
    // A chunk takes at least 4 bytes (the null chunk).
    if (in.take(4)) {
        kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
        // An object of another type leaves the texture without an image instead of being cast
        // wrongly.
        m_image = object && object->isOfType(kyImage::getClassType()) ? static_cast<kyImage*>(object) : nullptr;
    }
    if (in.byte(flag))
        setFlag(KY_TEXTURE_FLAG_SUB_MIPMAPS, flag != 0);
    unsigned int count = 0;
    in.u32(count);
    // Every chunk takes at least 4 bytes: a larger count cannot be in the stream.
    if (count > adapter->length() / 4)
        count = adapter->length() / 4;
    // Ends early when the stream runs short or reports an error. Objects that are not images are
    // read but not kept, so the list can end up shorter than count.
    for (unsigned int i = 0; i < count && in.take(4) && !adapter->hasError(); ++i) {
        kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
        if (object && object->isOfType(kyImage::getClassType()))
            m_mipMaps.append(static_cast<kyImage*>(object));
    }
    // Older streams leave the compare settings as they were before reading.
    if (adapter->getAdapterVersion() >= 12) {
        in.u32(m_compareFunc);
        in.u32(m_compareMode);
    }
    // The members were filled directly, past the setters, so the change is marked once here for
    // all of them.
    settingChanged();
}

unsigned int kyTexture::getDataSize(kySerializeAdapter* adapter) const
{
    // The 37 fixed bytes are eight 32-bit fields (six settings, internal format, level count) for
    // 32, one 16-bit border width for 2, and three flag bytes.
    unsigned int size = kyObject::getDataSize(adapter) + 37;
    if (m_borderColor)
        size += 16;
    size += kyObject::getChunkSize(m_image.get(), adapter);
    kyListIterator<kyImage> it(m_mipMaps);
    for (unsigned int i = 0; i < m_mipMaps.getSize(); ++i)
        size += kyObject::getChunkSize(it.iterate(), adapter);
    // Without an adapter the size is that of the newer layout, with 8 bytes for the two compare
    // fields.
    if (!adapter || adapter->getAdapterVersion() >= 12)
        size += 8;
    return size;
}
