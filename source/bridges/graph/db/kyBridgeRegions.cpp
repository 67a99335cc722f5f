/*
 * Gives the host access to regions of interest and their nodes, to crossboards and to external
 * references. An export turns its handle into the object with one of the typed lookups below, then
 * makes a single get or set on it; a failed lookup ends the call with the neutral result.
 * Positions cross as three doubles that are copied, whereas the crossboard arrays are handed out
 * as pointers into the object's own storage. The crossboard's distances and fades go through two
 * shared templates, which hold the lookup and the neutral result in one place.
 */
#include "kyBridgeRegions.h"

#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "implementation/kyGraphBridgeHandles.h"
#include "kyCrossboard.h"
#include "kyExtRef.h"
#include "kyRoi.h"
#include "kyRoiNode.h"

namespace {

// The four lookups differ in the type they accept and in the noun the warning uses. They return
// null for a handle that does not fit, so callers test the result before using it.
kyRoi* roiOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyRoi>(handle, exportName, "region of interest");
}
kyRoiNode* roiNodeOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyRoiNode>(handle, exportName, "region node");
}
kyCrossboard* crossboardOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyCrossboard>(handle, exportName, "crossboard");
}
kyExtRef* extRefOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<kyExtRef>(handle, exportName, "external reference");
}

// The caller provides room for three doubles and has already ruled out null.
void copyOut(const kyVec3_<double>& p, double* out)
{
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

// Reads exactly three doubles; the null test is the caller's here too.
kyVec3_<double> copyIn(const double* in)
{
    return kyVec3_<double>(in[0], in[1], in[2]);
}

/// Writes the count and, for a non-empty array, its storage (a writable
/// access that marks the array changed).
template <class T>
int arrayOut(kyArray<T>& array, unsigned int count, int* countOut, void** dataOut)
{
    // The count is written before the tests below, so the host learns it even when the call
    // returns 0.
    if (countOut)
        *countOut = static_cast<int>(count);
    // An array shorter than the object count is withheld, since the host would read past its end:
    // with 5 objects and 3 elements the host gets count 5, result 0 and an untouched data pointer.
    if (count == 0 || array.getSize() < count)
        return 0;
    // The host gets the address of the live storage, not a copy. It must not be used after the
    // array is resized or the crossboard is gone.
    if (dataOut)
        *dataOut = &array[0];
    // The result is 1 even when dataOut is null, so a host can ask whether there is data without
    // the writable access above.
    return 1;
}

/// The body of the float getters and setters of a crossboard.
template <class Get>
float crossboardFloat(const char* exportName, kyBridgeHandle crossboard, Get get)
{
    // The export's name comes in as an argument because __func__ here would name this helper. An
    // invalid handle answers 0.0, which a host cannot tell from a stored 0.0.
    return kyBridgeCall(exportName, 0.0f, [&] {
        kyCrossboard* c = crossboardOf(crossboard, exportName);
        return c ? get(*c) : 0.0f;
    });
}
// The counterpart for setters: set runs on the crossboard once the handle has passed, and
// otherwise nothing is changed.
template <class Set>
void crossboardSet(const char* exportName, kyBridgeHandle crossboard, Set set)
{
    kyBridgeCallVoid(exportName, [&] {
        if (kyCrossboard* c = crossboardOf(crossboard, exportName))
            set(*c);
    });
}

} // namespace

// --- Regions of interest -------------------------------------------------------

kyBridgeHandle Roi_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&]() -> kyBridgeHandle { return kyBridgeHandleOf(new kyRoi(kyBridgeFromHost(name))); });
}

void Roi_getPosition(kyBridgeHandle roi, double* position)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyRoi* r = roiOf(roi, exportName);
        // A bad handle is reported by the lookup, but a null position is skipped silently. In both
        // cases the host's buffer keeps its old content, so it should be filled beforehand if that
        // matters.
        if (r && position)
            copyOut(r->getPosition(), position);
    });
}

void Roi_setPosition(kyBridgeHandle roi, const double* position)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyRoi* r = roiOf(roi, exportName);
        // The three doubles are copied during the call, so the host may reuse its buffer
        // afterwards. A null position leaves the region where it was.
        if (r && position)
            r->setPosition(copyIn(position));
    });
}

kyBridgeHandle Roi_getClosestRoiNode(kyBridgeHandle roi, const double* position)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        kyRoi* r = roiOf(roi, exportName);
        // The conditional covers both tests, so a bad handle and a null position skip the search
        // alike. Null therefore means either an unusable argument or that the search found no
        // node.
        kyRoiNode* node = r && position ? r->getClosestRoiNode(copyIn(position)) : nullptr;
        return node ? kyBridgeHandleOf(node) : nullptr;
    });
}

kyBridgeHandle RoiNode_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&]() -> kyBridgeHandle { return kyBridgeHandleOf(new kyRoiNode(kyBridgeFromHost(name))); });
}

void RoiNode_getPosition(kyBridgeHandle node, double* position)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyRoiNode* n = roiNodeOf(node, exportName);
        if (n && position)
            copyOut(n->getPosition(), position);
    });
}

void RoiNode_setPosition(kyBridgeHandle node, const double* position)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyRoiNode* n = roiNodeOf(node, exportName);
        if (n && position)
            n->setPosition(copyIn(position));
    });
}

// The distance is passed on as given, without comparing it with the purge distance; keeping the
// two consistent is up to the host.
void RoiNode_setLoadDistance(kyBridgeHandle node, double distance)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyRoiNode* n = roiNodeOf(node, exportName))
            n->setLoadDistance(distance);
    });
}

double RoiNode_getLoadDistance(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0.0, [&, exportName = __func__] {
        kyRoiNode* n = roiNodeOf(node, exportName);
        return n ? n->getLoadDistance() : 0.0;
    });
}

// Set independently of the load distance, so changing one does not adjust the other here.
void RoiNode_setPurgeDistance(kyBridgeHandle node, double distance)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyRoiNode* n = roiNodeOf(node, exportName))
            n->setPurgeDistance(distance);
    });
}

double RoiNode_getPurgeDistance(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0.0, [&, exportName = __func__] {
        kyRoiNode* n = roiNodeOf(node, exportName);
        return n ? n->getPurgeDistance() : 0.0;
    });
}

void RoiNode_setOrigoAtRoiNodePosition(kyBridgeHandle node, int flag)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // Every nonzero flag becomes 1, so 256 or -1 switches it on just as 1 does.
        if (kyRoiNode* n = roiNodeOf(node, exportName))
            n->setOrigoAtRoiNodePosition(flag != 0 ? 1 : 0);
    });
}

int RoiNode_getOrigoAtRoiNodePosition(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyRoiNode* n = roiNodeOf(node, exportName);
        // The answer is exactly 1 or 0, whatever nonzero value the node returns; an invalid handle
        // also reads as 0.
        return n && n->getOrigoAtRoiNodePosition() ? 1 : 0;
    });
}

void RoiNode_setRoiTranslation(kyBridgeHandle node, int flag)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (kyRoiNode* n = roiNodeOf(node, exportName))
            n->setRoiTranslation(flag != 0 ? 1 : 0);
    });
}

int RoiNode_getRoiTranslation(kyBridgeHandle node)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyRoiNode* n = roiNodeOf(node, exportName);
        return n && n->getRoiTranslation() ? 1 : 0;
    });
}

// --- Crossboards -------------------------------------------------------------------

kyBridgeHandle Crossboard_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        return kyBridgeHandleOf(new kyCrossboard(kyBridgeFromHost(name)));
    });
}

int Crossboard_getObjectPositions(kyBridgeHandle crossboard, int* count, void** data)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyCrossboard* c = crossboardOf(crossboard, exportName);
        // The count is the crossboard's number of objects and not the array's own size, so the
        // position, data and colour exports report the same count for one crossboard.
        return c ? arrayOut(c->getObjectPositionArray(), c->getNumberOfObjects(), count, data) : 0;
    });
}

int Crossboard_getObjectData(kyBridgeHandle crossboard, int* count, void** data)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyCrossboard* c = crossboardOf(crossboard, exportName);
        // Follows the same contract as the positions: the data pointer may be used only when the
        // result is 1.
        return c ? arrayOut(c->getObjectDataArray(), c->getNumberOfObjects(), count, data) : 0;
    });
}

int Crossboard_getColorData(kyBridgeHandle crossboard, int* count, void** data)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyCrossboard* c = crossboardOf(crossboard, exportName);
        if (!c)
            return 0;
        const unsigned int n = c->getNumberOfObjects();
        // With colours off the count is still reported but the colour array is not touched, so it
        // is not marked changed. For 5 objects the host gets count 5 and result 0, which is why it
        // must test the result and not the count.
        if (!c->getUseColors()) {
            if (count)
                *count = static_cast<int>(n);
            return 0;
        }
        // Colours being on does not guarantee data: arrayOut still answers 0 if the array has
        // fewer elements than there are objects.
        return arrayOut(c->getColorArray(), n, count, data);
    });
}

int Crossboard_getUseColors(kyBridgeHandle crossboard)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyCrossboard* c = crossboardOf(crossboard, exportName);
        return c && c->getUseColors() ? 1 : 0;
    });
}

void Crossboard_setUseColors(kyBridgeHandle crossboard, int flag)
{
    // Changes the switch alone; this export fills no colours, and Crossboard_getColorData answers
    // 0 as long as the switch is off.
    crossboardSet(__func__, crossboard, [&](kyCrossboard& c) { c.setUseColors(flag != 0 ? 1 : 0); });
}

float Crossboard_getNear(kyBridgeHandle crossboard)
{
    return crossboardFloat(__func__, crossboard, [](kyCrossboard& c) { return c.getNear(); });
}
float Crossboard_getNearFade(kyBridgeHandle crossboard)
{
    return crossboardFloat(__func__, crossboard, [](kyCrossboard& c) { return c.getNearFade(); });
}
float Crossboard_getFar(kyBridgeHandle crossboard)
{
    return crossboardFloat(__func__, crossboard, [](kyCrossboard& c) { return c.getFar(); });
}
float Crossboard_getFarFade(kyBridgeHandle crossboard)
{
    return crossboardFloat(__func__, crossboard, [](kyCrossboard& c) { return c.getFarFade(); });
}
// The four setters each pass on one value without comparing it with the other three, so near, far
// and the fades can be set in whatever order suits the host.
void Crossboard_setNear(kyBridgeHandle crossboard, float value)
{
    crossboardSet(__func__, crossboard, [&](kyCrossboard& c) { c.setNear(value); });
}
void Crossboard_setNearFade(kyBridgeHandle crossboard, float value)
{
    crossboardSet(__func__, crossboard, [&](kyCrossboard& c) { c.setNearFade(value); });
}
void Crossboard_setFar(kyBridgeHandle crossboard, float value)
{
    crossboardSet(__func__, crossboard, [&](kyCrossboard& c) { c.setFar(value); });
}
void Crossboard_setFarFade(kyBridgeHandle crossboard, float value)
{
    crossboardSet(__func__, crossboard, [&](kyCrossboard& c) { c.setFarFade(value); });
}

// --- External references -----------------------------------------------------------

kyBridgeHandle ExtRef_create(kyBridgeText name)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr),
                        [&]() -> kyBridgeHandle { return kyBridgeHandleOf(new kyExtRef(kyBridgeFromHost(name))); });
}

void ExtRef_setResourceURL(kyBridgeHandle reference, kyBridgeText url)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // The text goes through kyBridgeFromHost and not kyBridgeURLFromHost, so key references
        // are not expanded at this point, unlike in DynamicLoader_setNodeURL.
        if (kyExtRef* r = extRefOf(reference, exportName))
            r->setResourceURL(kyBridgeFromHost(url));
    });
}

kyBridgeText ExtRef_getResourceURL(kyBridgeHandle reference)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, exportName = __func__]() -> kyBridgeText {
        kyExtRef* r = extRefOf(reference, exportName);
        return r ? kyBridgeToHost(r->getResourceURL()) : nullptr;
    });
}

void ExtRef_setObjectID(kyBridgeHandle reference, kyBridgeText id)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        // The ID is set apart from the resource URL; neither setter touches the other's value
        // here.
        if (kyExtRef* r = extRefOf(reference, exportName))
            r->setObjectID(kyBridgeFromHost(id));
    });
}

kyBridgeText ExtRef_getObjectID(kyBridgeHandle reference)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, exportName = __func__]() -> kyBridgeText {
        kyExtRef* r = extRefOf(reference, exportName);
        return r ? kyBridgeToHost(r->getObjectID()) : nullptr;
    });
}
