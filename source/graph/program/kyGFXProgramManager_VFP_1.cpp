/*
 * Runs ARB assembly vertex and fragment programs, compiling each script once per context state
 * owner and re-sending parameters only when their version stamps differ. Activation finds the
 * program's record for the context, drops state kept from an earlier context with the same ID,
 * binds or builds the program object, sends parameters and finally enables the target. Local
 * parameters are stamped in the program's own record, global ones in a table shared by all
 * programs of a type. Objects are not deleted where they are given up: their names go into a
 * file-wide queue, which the context's clean-up empties.
 */
#include "kyGFXProgramManager_VFP_1.h"

#include "kyContext.h"
#include "kyGFXProgram.h"
#include "implementation/kyGFXProgramDeleteQueue.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyMessage.h"

#include <cstring>
#include <vector>

KY_DEFINE_TYPE(kyGFXProgramManager_VFP_1_bind, kyReference);
KY_DEFINE_TYPE(kyGFXProgramManager_VFP_1, kyGFXProgramManager);

namespace {

typedef kyGraphicsAbstractionLayer kyVFPLayer;

constexpr kyEnum kVFP_VERTEX_PROGRAM = 0x8620;
constexpr kyEnum kVFP_FRAGMENT_PROGRAM = 0x8804;
constexpr kyEnum kVFP_FORMAT_ASCII = 0x8875;
constexpr kyEnum kVFP_ERROR_POSITION = 0x864B;
constexpr kyEnum kVFP_ERROR_STRING = 0x8874;

// One queue serves every manager instance, so a name queued through one can be deleted through
// another.
kyGFXProgramDeleteQueue& vfpDeleteQueue()
{
    static kyGFXProgramDeleteQueue queue;
    return queue;
}

/// Per program type and context ID: the global version last sent and the
/// context serial number it was sent for.
struct kyVFPTypeStamp
{
    // 0xFFFFFFFF marks a stamp that has not been sent, so the first comparison with a real version
    // normally differs and triggers an upload.
    unsigned int m_version = 0xFFFFFFFFu;
    unsigned int m_contextSerialNumber = 0xFFFFFFFFu;
};

// The type is used directly as an array index, so activate() calls this only after vfpTarget() has
// accepted the type.
kyVFPTypeStamp& vfpTypeStamp(kyGFXProgramType type, unsigned int contextID)
{
    static kyDynamicArray<kyVFPTypeStamp> stamps[KY_GFX_PROGRAM_TYPES];
    kyDynamicArray<kyVFPTypeStamp>& array = stamps[type];
    // The old size is read before get() can enlarge the array. With size 1 and context ID 3, the
    // loop resets slots 1 to 3 and leaves slot 0 alone; when the slot already exists the loop does
    // not run.
    const unsigned int before = array.getSize();
    kyVFPTypeStamp& stamp = array.get(contextID);
    for (unsigned int i = before; i <= contextID; ++i)
        array[i] = kyVFPTypeStamp();
    return stamp;
}

// Contexts that share state resolve to one owner, so records and queued names are filed under the
// owner's ID and not under that of the context passed in.
kyContext* vfpStateOwner(kyContext* context)
{
    kyContext* owner = context->getStateOwner();
    return owner ? owner : context;
}

// Gives null both when no data is set and when the data belongs to another manager type;
// activate() then replaces it through resetProgram().
kyGFXProgramManager_VFP_1_bind* vfpData(kyGFXProgram* program)
{
    return dynamic_cast<kyGFXProgramManager_VFP_1_bind*>(program->getManagerData());
}

/// The target of a type, 0 when its flag is off; a type other than 0 and 2
/// is reported.
bool vfpTarget(kyGFXProgram* program, kyGFXProgramType type, kyEnum& target)
{
    // The target is filled in even when the engine flag is off; callers must go by the return
    // value. A disabled type returns false without setting an error.
    if (type == KY_GFX_VERTEX_PROGRAM) {
        target = kVFP_VERTEX_PROGRAM;
        return kyGraphicsEngine::s_vertex_program != 0;
    }
    if (type == KY_GFX_FRAGMENT_PROGRAM) {
        target = kVFP_FRAGMENT_PROGRAM;
        return kyGraphicsEngine::s_fragment_program != 0;
    }
    program->setError("Wrong shader target for VFP_1 Shader", KY_GFX_PROGRAM_ERROR_ERROR, -1);
    return false;
}

/// Sends a list as local or environment parameters; every parameter must be
/// indexed and hold one 4-float vector.
bool vfpSend(kyGFXProgram* program, kyRefList<kyGFXProgramParameter>& list, kyEnum target, bool local)
{
    // Sending stops at the first unsuitable parameter, but those ahead of it in the list have
    // already reached the driver.
    for (auto* node = list.getFirstNode(); node; node = node->m_next) {
        kyGFXProgramParameter* parameter = node->m_item;
        if (!parameter->m_indexed) {
            program->setError(local ? "Named local attributes not allowed for VFP programs"
                                    : "Named global attributes not allowed for VFP programs",
                              KY_GFX_PROGRAM_ERROR_ERROR, -1);
            return false;
        }
        if (parameter->m_type != KY_GFX_PARAMETER_VEC4 || parameter->m_values.getSize() != 4) {
            program->setError(local ? "Local attribute must be kyVec4 for VFP programs"
                                    : "Global attribute must be kyVec4 for VFP programs",
                              KY_GFX_PROGRAM_ERROR_ERROR, -1);
            return false;
        }
        // The driver reads four consecutive floats from this address, which is why the size was
        // checked above.
        const float* values = &parameter->m_values.get(0).f;
        // Local parameters belong to the program object currently bound to the target, so the bind
        // must come first. Environment parameters are shared by all programs of that target.
        if (local)
            kyVFPLayer::imp_kyProgramLocalParameter4fv(target, parameter->m_index, values);
        else
            kyVFPLayer::imp_kyProgramEnvParameter4fv(target, parameter->m_index, values);
    }
    return true;
}

} // namespace

kyReference* kyGFXProgramManager_VFP_1::clone() const { return new kyGFXProgramManager_VFP_1(); }

bool kyGFXProgramManager_VFP_1::isManagerFor(kyGFXProgram* program)
{
    const char* script = program->getProgramScript().getString();
    // Only the first 10 characters are compared, so the header must open the script; a leading
    // space or newline makes it unrecognised.
    return std::strncmp(script, "!!ARBvp1.0", 10) == 0 || std::strncmp(script, "!!ARBfp1.0", 10) == 0;
}

void kyGFXProgramManager_VFP_1::registerManager()
{
    kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL,
                       "Registered 'ARB FP & VP' GFX Program Manager version %ld.", static_cast<long>(m_version));
}

bool kyGFXProgramManager_VFP_1::activate(kyContext* context, kyGFXProgram* program, kyGFXProgramType type)
{
    kyEnum target = 0;
    if (!vfpTarget(program, type, target))
        return false;
    kyContext* owner = vfpStateOwner(context);
    const unsigned int contextID = owner->getContextID();
    const unsigned int serial = owner->getSerialNumber();
    if (!vfpData(program))
        resetProgram(program);
    kyGFXProgramVFPRecord& record = vfpData(program)->getRecord(contextID);
    kyParameterUpdateInfo& globalInfo = kyGFXProgram::getGlobalUpdateInfo(contextID, type);
    kyParameterUpdateInfo& localInfo = program->getLocalUpdateInfo(contextID);
    kyVFPTypeStamp& stamp = vfpTypeStamp(type, contextID);
    // A different serial number means the ID now stands for another context, where the stored
    // object name has no meaning. The name is queued under the serial it was created with, and the
    // record starts afresh.
    if (record.m_contextSerialNumber != serial) {
        vfpDeleteQueue().push(contextID, record.m_contextSerialNumber, record.m_programObject);
        record.m_programObject = 0;
        record.m_localVersion = 0xFFFFFFFFu;
        record.m_contextSerialNumber = serial;
    }
    if (stamp.m_contextSerialNumber != serial) {
        stamp.m_contextSerialNumber = serial;
        stamp.m_version = 0xFFFFFFFFu;
    }
    // Raising the version forces a new upload in the new context. Storing the serial limits this
    // to once: the next program of the same type finds the global serial already matching.
    for (kyParameterUpdateInfo* info : {&globalInfo, &localInfo}) {
        if (info->m_contextSerialNumber != serial) {
            info->m_contextSerialNumber = serial;
            ++info->m_version;
        }
    }

    if (record.m_programObject) {
        kyVFPLayer::imp_kyBindProgram(target, record.m_programObject);
    } else {
        kyVFPLayer::imp_kyGenPrograms(1, &record.m_programObject);
        kyVFPLayer::imp_kyBindProgram(target, record.m_programObject);
        const kyString& script = program->getProgramScript();
        // The script is compiled into the object just bound, so the order generate, bind, upload
        // must be kept.
        kyVFPLayer::imp_kyProgramString(target, kVFP_FORMAT_ASCII, script.length(), script.getString());
        localInfo.m_contextSerialNumber = serial;
        // A new object holds none of the local values yet. Raising the version, say from 6 to 7,
        // makes it differ from the record's stamp so that the block below sends them.
        ++localInfo.m_version;
        if (kyVFPLayer::imp_kyGetError() != 0) {
            // The position reported stays 99 if the query writes nothing.
            int position = 99;
            kyVFPLayer::imp_kyGetIntegerv(kVFP_ERROR_POSITION, &position);
            const unsigned char* text = kyVFPLayer::imp_kyGetString(kVFP_ERROR_STRING);
            program->setError(text ? kyString(reinterpret_cast<const char*>(text)) : kyString(),
                              KY_GFX_PROGRAM_ERROR_ERROR, static_cast<short>(position));
            return false;
        }
    }
    if (record.m_localVersion != localInfo.m_version) {
        record.m_localVersion = localInfo.m_version;
        if (!vfpSend(program, program->getLocalParameterList(), target, true))
            return false;
    }
    // The stamp is per type and context, so when two vertex programs run in turn with unchanged
    // globals, only the first sends them.
    if (stamp.m_version != globalInfo.m_version) {
        stamp.m_version = globalInfo.m_version;
        if (!vfpSend(program, *kyGFXProgram::getGlobalParameterList(type), target, false))
            return false;
    }
    // Reached only when building and sending have succeeded; every earlier failure returns with
    // the target not enabled by this call.
    kyVFPLayer::imp_kyEnable(target);
    return true;
}

bool kyGFXProgramManager_VFP_1::deactivate(kyContext* /*context*/, kyGFXProgram* program, kyGFXProgramType type)
{
    kyEnum target = 0;
    if (!vfpTarget(program, type, target))
        return false;
    // Only the target is switched off; the program object stays bound and its record stays valid
    // for the next activation.
    kyVFPLayer::imp_kyDisable(target);
    return true;
}

void kyGFXProgramManager_VFP_1::cleanUpContext(kyContext* context)
{
    kyContext* owner = vfpStateOwner(context);
    // The deletion below acts on the current OpenGL context, so the context passed in, or one
    // sharing its objects, must be current.
    const std::vector<unsigned int> names = vfpDeleteQueue().take(owner->getContextID(), owner->getSerialNumber());
    if (!names.empty())
        kyVFPLayer::imp_kyDeletePrograms(static_cast<int>(names.size()), names.data());
}

// Also serves as the creator of the data on first activation, so it must always leave a VFP_1 data
// object in place.
void kyGFXProgramManager_VFP_1::resetProgram(kyGFXProgram* program)
{
    program->setManagerData(new kyGFXProgramManager_VFP_1_bind());
}

void kyGFXProgramManager_VFP_1::deleteProgram(kyGFXProgram* program)
{
    kyGFXProgramManager_VFP_1_bind* data = vfpData(program);
    if (data) {
        kyDynamicArray<kyGFXProgramVFPRecord>& records = data->getRecords();
        // The index is the context ID. The objects may belong to several contexts, of which a
        // thread has at most one current, so the names are queued here without any OpenGL call.
        for (unsigned int id = 0; id < records.getSize(); ++id) {
            vfpDeleteQueue().push(id, records[id].m_contextSerialNumber, records[id].m_programObject);
            records[id].m_programObject = 0;
        }
    }
    program->setManagerData(nullptr);
}
