/*
 * Creates the three kinds of purl command for the host and gives access to their fields and their
 * stream form. The exports are thin: they pass their own name and handles to the shared helpers in
 * the unnamed namespace, which check the handles, run inside the call guard and report under that
 * name. The id, topic and value helpers work on the PurlCommand base, while the time exports ask
 * for PurlAvailCommand. Serialising goes through purlSerialize, which also resolves the adapter.
 */
#include "kyBridgePurlCommand.h"

#include "implementation/PurlCommand.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeHolders.h"
#include "implementation/kyBridgeStreams.h"
#include "implementation/kyBridgeText.h"

namespace {

// Asks for the base class, so a request, data or availability command passes. Callers must test
// for null.
PurlCommand* purlCommandOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<PurlCommand>(handle, exportName, "purl command");
}

/// The value of an optional value handle: void for null, null (after the
/// report) for a handle of another kind.
const kyDynamicType* purlCreateValue(kyBridgeHandle handle, const char* exportName)
{
    // A static, so the returned pointer stays valid after the call; the void value is built once
    // and shared by later calls.
    static const kyDynamicType s_void;
    return handle ? kyBridgeValue(handle, exportName) : &s_void;
}

// Shared by the request and data commands, whose constructors take the same three arguments; the
// third of an availability command is a time, so it has its own export.
template <class Command>
kyBridgeHandle purlCreate(const char* exportName, kyBridgeGUID id, kyBridgeText topic, kyBridgeHandle value)
{
    return kyBridgeCall(exportName, kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        const kyDynamicType* v = purlCreateValue(value, exportName);
        // Null here means a handle was given but is no value, so no command is built; a missing
        // handle has already become void.
        if (!v)
            return nullptr;
        // Converted to the base first, so that commands of each kind become handles through the
        // same PurlCommand pointer type.
        return kyBridgeHandleOf(static_cast<PurlCommand*>(new Command(kyGUID(id), kyBridgeFromHost(topic), *v)));
    });
}

// The command is checked even when id is null; on failure *id is left as it was.
void purlGetID(kyBridgeHandle command, kyBridgeGUID* id, const char* exportName)
{
    kyBridgeCallVoid(exportName, [&] {
        PurlCommand* object = purlCommandOf(command, exportName);
        if (object && id)
            *id = object->id().getConstGUID();
    });
}

// id() gives access to the stored field itself, so the assignment changes the command in place;
// purlSetTopic and purlSetValue work the same way.
void purlSetID(kyBridgeHandle command, kyBridgeGUID id, const char* exportName)
{
    kyBridgeCallVoid(exportName, [&] {
        if (PurlCommand* object = purlCommandOf(command, exportName))
            object->id() = kyGUID(id);
    });
}

kyBridgeText purlGetTopic(kyBridgeHandle command, const char* exportName)
{
    return kyBridgeCall(exportName, kyBridgeText(nullptr), [&]() -> kyBridgeText {
        PurlCommand* object = purlCommandOf(command, exportName);
        return object ? kyBridgeToHost(object->topic()) : nullptr;
    });
}

void purlSetTopic(kyBridgeHandle command, kyBridgeText topic, const char* exportName)
{
    kyBridgeCallVoid(exportName, [&] {
        if (PurlCommand* object = purlCommandOf(command, exportName))
            object->topic() = kyBridgeFromHost(topic);
    });
}

// The host gets a separate value object: changing it does not change the command until it is
// stored again through purlSetValue.
kyBridgeHandle purlGetValue(kyBridgeHandle command, const char* exportName)
{
    return kyBridgeCall(exportName, kyBridgeHandle(nullptr), [&]() -> kyBridgeHandle {
        PurlCommand* object = purlCommandOf(command, exportName);
        return object ? kyBridgeNewValue(object->value()) : nullptr;
    });
}

// Unlike on creation, a null value handle is not replaced by void: it goes to the value check, and
// without a holder the command keeps its old value.
void purlSetValue(kyBridgeHandle command, kyBridgeHandle value, const char* exportName)
{
    kyBridgeCallVoid(exportName, [&] {
        PurlCommand* object = purlCommandOf(command, exportName);
        const kyBridgeValueHolder* holder = object ? kyBridgeValue(value, exportName) : nullptr;
        if (holder)
            object->value() = *holder;
    });
}

// Asks for the derived class, because time() is used through it; a request or data command gives
// null here.
PurlAvailCommand* purlAvailOf(kyBridgeHandle handle, const char* exportName)
{
    return kyBridgeObject<PurlAvailCommand>(handle, exportName, "purl availability command");
}

/// operation(command, adapter) once both handles are checked; the adapter
/// may be null when nullAdapter allows it.
template <class R, class Operation>
R purlSerialize(kyBridgeHandle command, kyBridgeHandle adapter, const char* exportName, R neutral, bool nullAdapter,
                Operation operation)
{
    return kyBridgeCall(exportName, neutral, [&] {
        PurlCommand* object = purlCommandOf(command, exportName);
        if (!object)
            return neutral;
        kySerializeAdapter* stream = nullptr;
        // A null adapter skips the lookup only if nullAdapter is set, and the operation then gets
        // a null stream. A non-null handle is looked up in both cases, and if that fails the
        // neutral value is returned even where null would have been allowed.
        if ((adapter || !nullAdapter) && !(stream = kyBridgeAdapter(adapter, exportName)))
            return neutral;
        return operation(*object, stream);
    });
}

} // namespace

kyBridgeHandle PurlRequestCommand_create(kyBridgeGUID id, kyBridgeText topic, kyBridgeHandle parameters)
{
    return purlCreate<PurlRequestCommand>(__func__, id, topic, parameters);
}

kyBridgeHandle PurlDataCommand_create(kyBridgeGUID id, kyBridgeText topic, kyBridgeHandle result)
{
    return purlCreate<PurlDataCommand>(__func__, id, topic, result);
}

kyBridgeHandle PurlAvailCommand_create(kyBridgeGUID id, kyBridgeText topic, double time)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&] {
        return kyBridgeHandleOf(static_cast<PurlCommand*>(new PurlAvailCommand(kyGUID(id), kyBridgeFromHost(topic), time)));
    });
}

// The exports from here to the topic setters differ only in the name they report, so the class in
// an export's name is not enforced.
void PurlRequestCommand_getID(kyBridgeHandle command, kyBridgeGUID* id)
{
    purlGetID(command, id, __func__);
}
void PurlDataCommand_getID(kyBridgeHandle command, kyBridgeGUID* id)
{
    purlGetID(command, id, __func__);
}
void PurlAvailCommand_getID(kyBridgeHandle command, kyBridgeGUID* id)
{
    purlGetID(command, id, __func__);
}
void PurlRequestCommand_setID(kyBridgeHandle command, kyBridgeGUID id)
{
    purlSetID(command, id, __func__);
}
void PurlDataCommand_setID(kyBridgeHandle command, kyBridgeGUID id)
{
    purlSetID(command, id, __func__);
}
void PurlAvailCommand_setID(kyBridgeHandle command, kyBridgeGUID id)
{
    purlSetID(command, id, __func__);
}
kyBridgeText PurlRequestCommand_getTopic(kyBridgeHandle command)
{
    return purlGetTopic(command, __func__);
}
kyBridgeText PurlDataCommand_getTopic(kyBridgeHandle command)
{
    return purlGetTopic(command, __func__);
}
kyBridgeText PurlAvailCommand_getTopic(kyBridgeHandle command)
{
    return purlGetTopic(command, __func__);
}
void PurlRequestCommand_setTopic(kyBridgeHandle command, kyBridgeText topic)
{
    purlSetTopic(command, topic, __func__);
}
void PurlDataCommand_setTopic(kyBridgeHandle command, kyBridgeText topic)
{
    purlSetTopic(command, topic, __func__);
}
void PurlAvailCommand_setTopic(kyBridgeHandle command, kyBridgeText topic)
{
    purlSetTopic(command, topic, __func__);
}

// Parameters and result are the same value() field: PurlDataCommand_getResult on a request command
// gives the request's parameters.
kyBridgeHandle PurlRequestCommand_getParameters(kyBridgeHandle command)
{
    return purlGetValue(command, __func__);
}
kyBridgeHandle PurlDataCommand_getResult(kyBridgeHandle command)
{
    return purlGetValue(command, __func__);
}
kyBridgeHandle PurlAvailCommand_getParameters(kyBridgeHandle command)
{
    return purlGetValue(command, __func__);
}
void PurlRequestCommand_setParameters(kyBridgeHandle command, kyBridgeHandle value)
{
    purlSetValue(command, value, __func__);
}
void PurlDataCommand_setResult(kyBridgeHandle command, kyBridgeHandle value)
{
    purlSetValue(command, value, __func__);
}
void PurlAvailCommand_setParameters(kyBridgeHandle command, kyBridgeHandle value)
{
    purlSetValue(command, value, __func__);
}

double PurlAvailCommand_getTime(kyBridgeHandle command)
{
    // The name is captured outside because __func__ inside a lambda names the lambda's own call
    // operator, not the export.
    return kyBridgeCall(__func__, 0.0, [&, name = __func__] {
        PurlAvailCommand* object = purlAvailOf(command, name);
        // 0.0 also answers a failed check, so the host cannot tell that from a stored time of 0.
        return object ? object->time() : 0.0;
    });
}

void PurlAvailCommand_setTime(kyBridgeHandle command, double time)
{
    kyBridgeCallVoid(__func__, [&, name = __func__] {
        if (PurlAvailCommand* object = purlAvailOf(command, name))
            object->time() = time;
    });
}

void PurlCommandClass_write(kyBridgeHandle command, kyBridgeHandle adapter)
{
    // The literal 0 makes R int, and the operation returns 0 to match, since both returns in
    // purlSerialize must have one type. The export drops the result. The false refuses a null
    // adapter.
    purlSerialize(command, adapter, __func__, 0, false, [](PurlCommand& c, kySerializeAdapter* a) {
        c.write(a);
        return 0;
    });
}

void PurlCommandClass_read(kyBridgeHandle command, kyBridgeHandle adapter)
{
    purlSerialize(command, adapter, __func__, 0, false, [](PurlCommand& c, kySerializeAdapter* a) {
        c.read(a);
        return 0;
    });
}

void PurlCommandClass_pushBack(kyBridgeHandle command, kyBridgeHandle adapter)
{
    purlSerialize(command, adapter, __func__, 0, false, [](PurlCommand& c, kySerializeAdapter* a) {
        c.pushBack(a);
        return 0;
    });
}

unsigned int PurlCommandClass_getDataSize(kyBridgeHandle command, kyBridgeHandle adapter)
{
    // The true lets a null adapter through to getDataSize. The neutral 0u makes R unsigned int,
    // and a 0 answer can also mean a failed handle.
    return purlSerialize(command, adapter, __func__, 0u, true,
                         [](PurlCommand& c, kySerializeAdapter* a) { return c.getDataSize(a); });
}
