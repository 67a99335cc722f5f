#include "kyDbManager_sba.h"

#include "kyDbManager_BaseTransform.h"
#include "kyDbManager_sba_adapter.h"
#include "kyDbManager_sba_url.h"
#include "kyDynamicLoader.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyLoadDependancyGroup.h"
#include "kyLod.h"
#include "kyNodeOptimizer.h"
#include "kyRefPointer.h"
#include "kyRoiQuadDependancyCounter.h"
#include "kySerializeString.h"
#include "kyStringParser.h"
#include "kyTransform.h"
#include "kyXmlDom.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

/// The process-wide "sba:" URL manager and the lock of its registration.
struct SbaUrlRegistration
{
    std::mutex lock;
    kyRefPointer<kyDbManager_sba_url> manager;
};

SbaUrlRegistration& sbaUrlRegistration()
{
    static SbaUrlRegistration registration;
    return registration;
}

/// One child of a tile: its column and row offsets and the slot by which the
/// quad dependency counter knows it.
struct SbaChild
{
    unsigned int dx;
    unsigned int dy;
    kyRoiQuadDependancyChild slot;
};

/// A, B, C, D: the order in which the archives are probed.
constexpr SbaChild kSbaChildren[4] = {
    {0, 0, KY_ROI_QUAD_CHILD_2},
    {1, 0, KY_ROI_QUAD_CHILD_0},
    {0, 1, KY_ROI_QUAD_CHILD_3},
    {1, 1, KY_ROI_QUAD_CHILD_1},
};
/// A, C, B, D: the order of the children under the children switch.
constexpr unsigned int kSbaChildOrder[4] = {0, 2, 1, 3};

/// The shortest text that reads back as value exactly.
kyString sbaNumberText(double value)
{
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof(text) - 1, value);
    *end.ptr = 0;
    return kyString(text);
}

/// value as a float; beyond the float range an infinity (a file's number may
/// be anything).
float sbaFloat(double value)
{
    if (value > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max())
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

/// Hands node to the caller with a reference count of 0 (or null).
kyNode* sbaRelease(kyRefPointer<kyNode>& node)
{
    kyNode* result = node.get();
    if (!result)
        return nullptr;
    result->ref();
    node = nullptr;
    result->unrefNoDelete();
    return result;
}

/// The numbers of the character data that path finds in the document,
/// matched against format (count fields), or false.
bool sbaNumbers(kyXmlDom* dom, const char* path, const char* format, unsigned int count, double* values)
{
    kyXmlItem* item = dom->findItem(kyString(path));
    if (!item || !item->isOfType(kyXmlCharData::getClassType()))
        return false;
    unsigned char ok = 0;
    const kyArray<kyString> fields =
        parse(kyString(format), static_cast<kyXmlCharData*>(item)->getCharData(), &ok, '.');
    if (!ok || fields.getSize() != count)
        return false;
    for (unsigned int i = 0; i < count; ++i)
        values[i] = fields.get(i).real('.');
    return true;
}

/// Removes from every group below root the geometry children that are not
/// named "DSM" or "0"; other children are walked in turn.
void sbaPrune(kyNode* root)
{
    std::vector<kyGroup*> pending;
    if (root && root->isOfType(kyGroup::getClassType()))
        pending.push_back(static_cast<kyGroup*>(root));
    while (!pending.empty()) {
        kyGroup* group = pending.back();
        pending.pop_back();
        for (unsigned int i = group->getNumberOfNodes(); i-- > 0;) {
            kyNode* child = group->getNode(i);
            if (!child)
                continue;
            if (child->isOfType(kyGeometry::getClassType())) {
                const kyString& name = child->getName();
                if (name != "DSM" && name != "0")
                    group->removeNode(child);
            } else if (child->isOfType(kyGroup::getClassType())) {
                pending.push_back(static_cast<kyGroup*>(child));
            }
        }
    }
}

} // namespace

kyDbManager_sba::kyDbManager_sba()
{
    SbaUrlRegistration& registration = sbaUrlRegistration();
    std::lock_guard<std::mutex> guard(registration.lock);
    if (registration.manager)
        return;
    registration.manager = new kyDbManager_sba_url();
    kySerializeAdapter::registerURLManager(kyString("sba"), registration.manager.get());
}

kyDbManager_sba::~kyDbManager_sba()
{
    SbaUrlRegistration& registration = sbaUrlRegistration();
    std::lock_guard<std::mutex> guard(registration.lock);
    if (!registration.manager)
        return;
    kySerializeAdapter::unregisterURLManager(kyString("sba"), registration.manager.get());
    registration.manager = nullptr;
}

kyString kyDbManager_sba::getExtensions() const
{
    return kyString("sba");
}

unsigned int kyDbManager_sba::getVersion(const kyString& /*extension*/) const
{
    return 100;
}

kyNode* kyDbManager_sba::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    if (adapter->isOfType(kyDbManager_sba_adapter::getClassType()))
        return loadTile(static_cast<kyDbManager_sba_adapter*>(adapter));
    return loadDatabaseFile(adapter);
}

kyNode* kyDbManager_sba::loadDatabaseFile(kySerializeAdapter* adapter)
{
    // The file holds the attributes of the root tile's URL; the tiles lie in
    // the file's directory, whatever the file is called.
    kySerializeString text(0);
    text.read(adapter);
    const kyString url = kyString::formatString("%s:%s?format=%s&%s", "sba",
                                                adapter->getURLBase() + adapter->getDefaultPath(), "sba",
                                                text.m_string);
    return kyDbManager::loadDB(url, kyString(), TILE_FLAGS, 0, kyString());
}

kyNode* kyDbManager_sba::loadTile(kyDbManager_sba_adapter* tile)
{
    const unsigned int L = tile->level;
    const unsigned int X = tile->tileX;
    const unsigned int Y = tile->tileY;
    const kyString& base = tile->getDefaultPath();
    const kyString& name = tile->getName();

    // Which children exist: only their archives are opened.
    bool exists[4] = {false, false, false, false};
    bool anyChild = false;
    if (L < tile->maxLevel) {
        for (unsigned int i = 0; i < 4; ++i) {
            const unsigned int column = 2 * X + kSbaChildren[i].dx;
            const unsigned int row = 2 * Y + kSbaChildren[i].dy;
            const kyString archive = kyString::formatString("%s%s/%d/%d/map_%d_%d_%d.zip", base, name, L + 1,
                                                            column, L + 1, column, row);
            kyRefPointer<kySerializeAdapter> probe(
                kySerializeAdapter::getURLAdapter(archive, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET, kyString()));
            exists[i] = probe.valid();
            anyChild = anyChild || exists[i];
        }
    }

    // The description: the tile's position and the extent of its box.
    double t[3];
    double b[6];
    {
        kyRefPointer<kySerializeAdapter> description(kySerializeAdapter::getURLAdapter(
            kyString::formatString("zip:{%s},map_%d_%d_%d.xml", tile->zipPath, L, X, Y), KY_SERIALIZE_INPUT, 0,
            kyString()));
        if (!description.valid())
            return nullptr;
        kyRefPointer<kyXmlDom> dom(new kyXmlDom());
        dom->read(description.get());
        if (!sbaNumbers(dom.get(), "//translate/<char_data>", "%w%n%w%n%w%n", 3, t))
            return nullptr;
        // The first tile loaded of a database places its own position at the origin.
        if (tile->center[0] == 0.0 && tile->center[1] == 0.0 && tile->center[2] == 0.0) {
            tile->center[0] = t[1];
            tile->center[1] = -t[2];
            tile->center[2] = -t[0];
        }
        if (!sbaNumbers(dom.get(), "//bbox/<char_data>", "%w%n%w%n%w%n%w%n%w%n%w%n", 6, b))
            return nullptr;
    }
    const double* c = tile->center;
    const float offset[3] = {sbaFloat(t[1] - c[0]), sbaFloat(-t[2] - c[1]), sbaFloat(-t[0] - c[2])};
    const double d = std::sqrt((b[1] - b[0]) * (b[1] - b[0]) + (b[3] - b[2]) * (b[3] - b[2]) +
                               (b[5] - b[4]) * (b[5] - b[4]));
    const float R = sbaFloat(2.0 * d);

    // The model, moved by the base matrix so that the tile's position is its
    // origin and turned to the scene's axes by the 3ds reader.
    const float elements[16] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f,
                                sbaFloat(-t[1]), sbaFloat(-t[0]), sbaFloat(t[2]), 1.0f};
    kyRefPointer<kyDbManager_BaseTransform> baseTransform(
        new kyDbManager_BaseTransform(kyMatrix4_<float>(elements)));
    kyRefPointer<kyNode> model(kyDbManager::loadDB(
        kyString::formatString("zip:{%s},map_%d_%d_%d.3ds", tile->zipPath, L, X, Y), kyString("3ds"), MODEL_FLAGS,
        0, kyString(), baseTransform.get()));
    sbaPrune(model.get());

    kyRefPointer<kyNode> placed;
    {
        kyRefPointer<kyTransform> transform(new kyTransform(kyString()));
        transform->setTranslation(offset[0], offset[1], offset[2]);
        if (model.valid())
            transform->addNode(model.get());
        model = nullptr;
        kyNodeOptimizer optimizer;
        placed = optimizer.optimize(transform.get(), OPTIMIZE_LEVEL);
    }
    if (!anyChild)
        return sbaRelease(placed);

    kyRefPointer<kyGroup> group;
    kyRefPointer<kyRoiQuadDependancyCounter> counter;
    if (tile->dynamic) {
        kyLoadDependancyGroup* dependencies = new kyLoadDependancyGroup(kyString());
        group = dependencies;
        counter = new kyRoiQuadDependancyCounter();
        counter->setDependancyMask(0);
        dependencies->setDependacyManager(counter.get());
    } else {
        group = new kyGroup(kyString());
    }

    kyLod* children = new kyLod(kyString());
    group->addNode(children);
    children->setCenter(offset[0], offset[1], offset[2]);
    children->setGenericLOD(1, 0.0f, R, 0.0f, R / 4.0f);
    children->setForceLocalIncludeBoundary(true);
    if (placed.valid()) {
        kyLod* own = new kyLod(kyString());
        group->addNode(own);
        own->setCenter(offset[0], offset[1], offset[2]);
        own->setGenericLOD(1, R, std::numeric_limits<float>::max(), R / 4.0f, 0.0f);
        own->useForceEnableMask(0, 0xFFFFFFFFu);
        own->addNode(placed.get());
    }

    for (unsigned int k = 0; k < 4; ++k) {
        const unsigned int i = kSbaChildOrder[k];
        if (!exists[i])
            continue;
        // The centre at full precision: every tile of the database must be
        // placed against the same centre, or tile borders crack.
        const kyString url = kyString::formatString(
            "%s:%s%s?tile=%d,%d,%d&format=%s&center=%s,%s,%s&maxlevel=%d&dynamic=%s", "sba", base, name, L + 1,
            2 * X + kSbaChildren[i].dx, 2 * Y + kSbaChildren[i].dy, "sba", sbaNumberText(c[0]),
            sbaNumberText(c[1]), sbaNumberText(c[2]), tile->maxLevel, kyYesNo(tile->dynamic ? 1 : 0, 0));
        if (tile->dynamic) {
            kyDynamicLoader* loader = new kyDynamicLoader(kyString());
            children->addNode(loader);
            loader->setNodeURL(url);
            counter->setLoader(kSbaChildren[i].slot, loader);
            loader->addSubscriber(static_cast<kyLoadDependancyGroup*>(group.get()));
            loader->setLoadOnAccess(true);
            loader->setForceLocalIncludeBoundary(true);
            loader->setLoadPriority(static_cast<double>(L));
        } else {
            kyRefPointer<kyNode> child(kyDbManager::loadDB(url, kyString(), TILE_FLAGS, 0, kyString()));
            if (child.valid())
                children->addNode(child.get());
        }
    }
    kyRefPointer<kyNode> result(group.get());
    group = nullptr;
    return sbaRelease(result);
}
