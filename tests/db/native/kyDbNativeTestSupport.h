#ifndef KYDBNATIVETESTSUPPORT_H
#define KYDBNATIVETESTSUPPORT_H

// Helpers of the native-format tests: the sample scene, the kyd and zzd
// managers registered for a test's lifetime, and the byte layout of a kyd
// header as the format defines it (read here independently of the library).
#include "kyArray.h"
#include "kyDbManager.h"
#include "kyDbManager_kyd.h"
#include "kyDbManager_zzd.h"
#include "kyExtRef.h"
#include "kyFileTestSupport.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyMaterial.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyTransform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kyDbNativeTestSupport {

/// A triangle fan of count triangles around the origin.
inline kyGeometry* fanGeometry(const char* name, unsigned int count, kyState* state)
{
    kyGeometry* geometry = new kyGeometry(kyString(name));
    kyArray<kyVec3> coordinates(count * 3);
    for (unsigned int i = 0; i < count * 3; ++i)
        coordinates[i] = kyVec3(static_cast<float>(i % 7), static_cast<float>(i / 3), 0.25f * static_cast<float>(i));
    geometry->setCoordinateArray(coordinates);
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setState(state);
    return geometry;
}

/// Groups, a transform, one state (material and texture) shared by two
/// geometries, and an external reference.
inline kyRefPointer<kyGroup> sampleScene()
{
    kyRefPointer<kyGroup> root = new kyGroup(kyString("root"));
    kyRefPointer<kyState> shared = new kyState();
    shared->setMaterial(new kyMaterial(kyString("paint")));
    shared->setTexture(new kyTexture(), 0);
    shared->setMode(KY_STATE_TEXTURE | KY_STATE_MATERIAL, KY_STATE_ON);

    kyRefPointer<kyTransform> transform = new kyTransform(kyString("moved"));
    transform->setTranslation(1.0f, 2.0f, 3.0f);
    transform->addNode(fanGeometry("first", 2, shared.get()));
    root->addNode(transform.get());

    kyRefPointer<kyGroup> inner = new kyGroup(kyString("inner"));
    inner->addNode(fanGeometry("second", 3, shared.get()));
    kyExtRef* reference = new kyExtRef(kyString("elsewhere"));
    reference->setResourceURL(kyString("models/part.kyd"));
    inner->addNode(reference);
    root->addNode(inner.get());
    return root;
}

/// Registers one kyd and one zzd manager; unregisters them again.
class NativeManagers
{
public:
    NativeManagers() : m_kyd(new kyDbManager_kyd()), m_zzd(new kyDbManager_zzd())
    {
        kyDbManager::registerManager(m_kyd.get());
        kyDbManager::registerManager(m_zzd.get());
    }
    ~NativeManagers()
    {
        kyDbManager::unregisterManager(m_kyd.get());
        kyDbManager::unregisterManager(m_zzd.get());
    }
    NativeManagers(const NativeManagers&) = delete;
    NativeManagers& operator=(const NativeManagers&) = delete;

private:
    kyRefPointer<kyDbManager> m_kyd;
    kyRefPointer<kyDbManager> m_zzd;
};

/// The fields of a plain kyd header, read from the bytes as the format lays
/// them out; body is the offset of the scene's object stream.
struct KydHeader
{
    bool valid = false;
    std::uint64_t magic = 0;
    std::uint32_t version = 0;
    std::string text, time, key;
    std::uint64_t writer = 0;
    std::vector<std::string> modules;
    std::size_t body = 0;
};

inline KydHeader readKydHeader(const std::vector<unsigned char>& bytes)
{
    KydHeader header;
    std::size_t at = 0;
    auto integer = [&](unsigned int width, std::uint64_t& value) {
        if (at + width > bytes.size())
            return false;
        value = 0;
        for (unsigned int i = 0; i < width; ++i)
            value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
        at += width;
        return true;
    };
    auto text = [&](std::string& value) {
        value.clear();
        while (at < bytes.size() && bytes[at] != 0)
            value += static_cast<char>(bytes[at++]);
        if (at < bytes.size())
            ++at;
    };
    std::uint64_t value;
    if (!integer(8, header.magic) || !integer(4, value))
        return header;
    header.version = static_cast<std::uint32_t>(value);
    text(header.text);
    text(header.time);
    if (!integer(8, header.writer))
        return header;
    text(header.key);
    if (header.key.empty()) {
        if (!integer(4, value))
            return header;
        for (std::uint64_t i = 0; i < value; ++i) {
            std::string name;
            text(name);
            header.modules.push_back(name);
        }
    }
    header.body = at;
    header.valid = true;
    return header;
}

/// The object stream of a plain kyd file (empty when the header is broken).
inline std::vector<unsigned char> kydBody(const std::vector<unsigned char>& bytes)
{
    const KydHeader header = readKydHeader(bytes);
    if (!header.valid)
        return {};
    return std::vector<unsigned char>(bytes.begin() + static_cast<std::ptrdiff_t>(header.body), bytes.end());
}

} // namespace kyDbNativeTestSupport

#endif
