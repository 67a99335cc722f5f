/*
 * Keeps a shader script with its parameters, attribute bindings and error state, and leaves the
 * graphics work to a manager chosen each time the script is set. Activation tries that manager
 * first and then a fallback program. Changed parameter values and bindings are not sent anywhere
 * from here: they raise counters kept per context, from which a reader can tell that something is
 * new. Name registries, global parameters and global scripts live in one process-wide object,
 * whose lock covers the registries. Local and global parameters go through the same look-up and
 * store helpers.
 */
#include "kyGFXProgram.h"

#include "kyCleanupReference.h"
#include "kyGFXProgramManager.h"
#include "kyMessage.h"
#include "kyRefDict.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

// Statics of one source file are initialised from top to bottom, so this has to stay above the
// factory registration, which constructs a program.
KY_DEFINE_TYPE(kyGFXProgram, kyObject);

namespace {

/// Object streams create programs from the moment the library is loaded
/// (after the type record above).
const bool s_gfxProgramFactoryRegistered = (kyObject::registerFactoryObject(new kyGFXProgram()), true);

} // namespace

namespace {

/// The process-wide data of programs: name registries per type, global
/// parameters per type (6 for every type) and global scripts per type.
struct kyGFXProgramStatics
{
    /// Guards the name registries: a look-up writes the dictionary's
    /// look-up cache, so render and loader threads take it for reads too.
    std::recursive_mutex registryLock;
    // One registry for each type, so the same name can stand for a vertex program and a fragment
    // program at once.
    kyRefDict<kyString, kyGFXProgram> registry[KY_GFX_PROGRAM_TYPES];
    // Indexed up to and including KY_GFX_COMMON_PROGRAM, hence the extra element.
    kyRefList<kyGFXProgramParameter> globalParameters[KY_GFX_PROGRAM_TYPES + 1];
    // Indexed by program type and then by context number.
    kyDynamicArray<kyParameterUpdateInfo> globalUpdateInfo[KY_GFX_PROGRAM_TYPES + 1];
    kyDynamicArray<kyString> globalScripts[KY_GFX_PROGRAM_TYPES];
    // Raised by each setGlobalProgramScript and by each getGlobalProgramScripts call that passes
    // touch.
    unsigned int globalScriptUpdateID[KY_GFX_PROGRAM_TYPES] = {};
};

kyGFXProgramStatics& gfxProgramStatics()
{
    // Never destroyed: the library's clean-up holder (below) empties the
    // registries, and may run after function-local statics are gone.
    static kyGFXProgramStatics* statics = new kyGFXProgramStatics();
    return *statics;
}

/// Empties the registries when the library's clean-up releases it.
class kyGFXProgramCleanup : public kyReference
{
public:
    ~kyGFXProgramCleanup() override { kyGFXProgram::clearPrograms(); }
};

const kyCleanupReference gfxProgramCleanupHolder(new kyGFXProgramCleanup(), 1);

/// The parameter of that name (or index) and value type in a list, created
/// and appended when asked for.
kyGFXProgramParameter* gfxProgramFindParameter(kyRefList<kyGFXProgramParameter>& list, const kyString* name,
                                               unsigned int index, kyGFXProgramParameterType type, bool create)
{
    // Type and name, or type and index, form the key. A baseMap stored as int and a baseMap stored
    // as float are two separate entries, and an indexed parameter is never matched by name. The
    // first match in list order wins.
    for (auto* node = list.getFirstNode(); node; node = node->m_next) {
        kyGFXProgramParameter* parameter = node->m_item;
        if (parameter->m_type != type)
            continue;
        if (name ? (!parameter->m_indexed && parameter->m_name == *name)
                 : (parameter->m_indexed && parameter->m_index == index))
            return parameter;
    }
    if (!create)
        return nullptr;
    // The new entry has its key but no value from here: gfxProgramStore assigns one, while a
    // look-up with create returns the entry as constructed.
    auto* parameter = new kyGFXProgramParameter();
    if (name)
        parameter->m_name = *name;
    else
        parameter->m_index = index;
    parameter->m_indexed = name ? 0 : 1;
    parameter->m_type = type;
    list.append(parameter);
    return parameter;
}

// Stores a value and marks it as new for the known contexts. The list and infos passed in must
// belong together, or contexts would miss the change.
void gfxProgramStore(kyRefList<kyGFXProgramParameter>& list, kyDynamicArray<kyParameterUpdateInfo>& infos,
                     const kyString* name, unsigned int index, kyGFXProgramParameterType type, const float* values,
                     unsigned int count)
{
    kyGFXProgramParameter* parameter = gfxProgramFindParameter(list, name, index, type, true);
    // When assign returns false no version moves, so the contexts see nothing new.
    if (!parameter->assign(values, count, kyGFXProgramParameter::isIntegerType(type)))
        return;
    // Only contexts that already have an entry are raised: versions 4 and 7 become 5 and 8. A
    // context that asks for the first time later starts with a fresh entry.
    for (unsigned int i = 0; i < infos.getSize(); ++i)
        ++infos[i].m_version;
}

// Returns the entry of a context and grows the array to reach it. With one entry present and
// contextID 3, entries 1, 2 and 3 are reset while entry 0 keeps its counts. The reference points
// into the array, so do not keep it across a call that may grow the array again.
kyParameterUpdateInfo& gfxProgramUpdateInfo(kyDynamicArray<kyParameterUpdateInfo>& infos, unsigned int contextID)
{
    // New elements of the growth are made fresh (version 0, serial 65535).
    const unsigned int before = infos.getSize();
    kyParameterUpdateInfo& info = infos.get(contextID);
    for (unsigned int i = before; i <= contextID; ++i)
        infos[i] = kyParameterUpdateInfo();
    return info;
}

// Callers name T explicitly, which fixes the number of bytes on the stream. gfxProgramTake gets
// its width from the type of the field, so the two must agree.
template <class T>
void gfxProgramPut(kySerializeAdapter* adapter, const T& value)
{
    kySerializeBinary<T>(value, false).write(adapter);
}

template <class T>
bool gfxProgramTake(kySerializeAdapter* adapter, T& field)
{
    // With too few bytes left the field keeps its value, so a caller that needs a default sets it
    // beforehand.
    if (adapter->length() < sizeof(T))
        return false;
    kySerializeBinary<T> value(false);
    value.read(adapter);
    field = value.getValue();
    return true;
}

// Reads a text through a temporary kyNameInterface, the mirror of how write sends the script and
// the binding names.
kyString gfxProgramTakeText(kySerializeAdapter* adapter)
{
    kyNameInterface text;
    text.read(adapter);
    return text.getName();
}

} // namespace

// The order of items here is the stream format: base object, name, global-script flag, script,
// fallback, parameters, bindings and, from adapter version 6, the feature variant. A change here
// needs the same change in read and getDataSize.
void kyGFXProgram::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyNameInterface::write(adapter);
    gfxProgramPut<unsigned char>(adapter, m_useGlobalScripts);
    kyNameInterface(m_script).write(adapter);
    kyObject::writeObject(m_fallback.get(), adapter, 0, kyString(), true);
    // Each list is sent as a count followed by its items, and read relies on that count.
    gfxProgramPut<unsigned int>(adapter, m_localParameters.getSize());
    for (auto* node = m_localParameters.getFirstNode(); node; node = node->m_next)
        node->m_item->write(adapter);
    gfxProgramPut<unsigned int>(adapter, m_bindings.getSize());
    for (auto* node = m_bindings.getFirstNode(); node; node = node->m_next) {
        kyNameInterface(node->m_item->m_name).write(adapter);
        gfxProgramPut<unsigned int>(adapter, node->m_item->m_index);
    }
    if (adapter->getAdapterVersion() >= 6)
        gfxProgramPut<unsigned int>(adapter, m_featureVariant);
}

// Takes the items in the order write sends them. If the stream ends after the base object, the
// script becomes empty and both lists end up empty.
void kyGFXProgram::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    if (adapter->length() >= 1)
        kyNameInterface::read(adapter);
    gfxProgramTake(adapter, m_useGlobalScripts);
    // Goes through setProgramScript and not a plain assignment, so that the old manager lets go of
    // the program and one is chosen for the loaded text.
    setProgramScript(adapter->length() >= 1 ? gfxProgramTakeText(adapter) : kyString());
    if (adapter->length() >= 4) {
        kyRefPointer<kyObject> fallback = kyObject::readObject(adapter, 0, kyString(), true);
        // An object of another type is ignored, because the static_cast below is valid only for a
        // kyGFXProgram.
        if (fallback.get() && fallback->isOfType(kyGFXProgram::getClassType()))
            setFallbackProgram(static_cast<kyGFXProgram*>(fallback.get()));
    }
    // Every record takes at least one byte: a count beyond the bytes at hand
    // is cut before anything is made.
    unsigned int count = 0;
    gfxProgramTake(adapter, count);
    // Old entries go first, so reading into a program already in use replaces its parameters and
    // does not add to them.
    m_localParameters.clear();
    for (unsigned int i = 0; i < count && adapter->length() >= 1; ++i) {
        auto* parameter = new kyGFXProgramParameter();
        parameter->read(adapter);
        m_localParameters.append(parameter);
    }
    // Reset because gfxProgramTake would leave the parameter count standing when fewer than four
    // bytes remain.
    count = 0;
    gfxProgramTake(adapter, count);
    m_bindings.clear();
    for (unsigned int i = 0; i < count && adapter->length() >= 1; ++i) {
        auto* binding = new kyVertexAttributeIndex(gfxProgramTakeText(adapter), 0);
        gfxProgramTake(adapter, binding->m_index);
        m_bindings.append(binding);
    }
    if (adapter->getAdapterVersion() > 5)
        gfxProgramTake(adapter, m_featureVariant);
}

// Has to follow write item by item, including the version test at the end.
unsigned int kyGFXProgram::getDataSize(kySerializeAdapter* adapter) const
{
    // The 7 is made up of one byte for the flag, four for the parameter count and one beyond the
    // length of each of the two texts, name and script.
    unsigned int size = kyObject::getDataSize(adapter) + getName().length() + m_script.length() + 7u +
                        kyObject::getChunkSize(m_fallback.get(), adapter);
    for (auto* node = m_localParameters.getFirstNode(); node; node = node->m_next)
        size += node->m_item->getDataSize();
    size += 4;
    // Each binding takes its name plus 5 bytes, four for the index and one beyond the text:
    // alphaDirection has 14 characters and takes 19 bytes.
    for (auto* node = m_bindings.getFirstNode(); node; node = node->m_next)
        size += node->m_item->m_name.length() + 5u;
    // Without an adapter the larger layout, with the feature variant, is assumed.
    if (!adapter || adapter->getAdapterVersion() >= 6)
        size += 4;
    return size;
}

// No manager is chosen yet; that happens in setProgramScript, so until then activate can succeed
// only through a fallback.
kyGFXProgram::kyGFXProgram(const kyString& name)
    : kyNameInterface(name), m_errorLine(-1), m_featureVariant(0), m_useGlobalScripts(0),
      m_errorLevel(KY_GFX_PROGRAM_ERROR_NONE)
{
}

kyGFXProgram::kyGFXProgram(const kyGFXProgram& other)
    : kyObject(other), kyNameInterface(other), m_errorLine(other.m_errorLine),
      m_featureVariant(other.m_featureVariant), m_script(other.m_script), m_manager(other.m_manager),
      m_useGlobalScripts(other.m_useGlobalScripts), m_errorLevel(other.m_errorLevel),
      m_errorText(other.m_errorText), m_localParameters(other.m_localParameters), m_bindings(other.m_bindings),
      m_localUpdateInfo(other.m_localUpdateInfo)
{
    // A copy compiles anew: it gets fresh manager data of its own.
    if (m_manager.get())
        m_manager->resetProgram(this);
    // The fallback's own copy mode, not that of the copied program, decides whether it is cloned
    // or shared.
    if (other.m_fallback.get())
        m_fallback = other.m_fallback->useDeepCopy() ? static_cast<kyGFXProgram*>(other.m_fallback->clone())
                                                     : other.m_fallback.get();
}

kyGFXProgram::~kyGFXProgram()
{
    // Members are destroyed only after this body, so the manager still sees a whole program while
    // it lets go of it.
    if (m_manager.get())
        m_manager->deleteProgram(this);
}

kyReference* kyGFXProgram::clone() const { return new kyGFXProgram(*this); }

// Bit 0x40 of the copy mode asks for sharing; with the bit clear the program is cloned.
bool kyGFXProgram::useDeepCopy() const { return (getCopyMode() & 0x40) == 0; }

// Replaces the script with the text found at url. When there is no adapter or the text is too
// long, it returns false before the current script is touched.
bool kyGFXProgram::loadProgramScript(const kyString& url)
{
    kyRefPointer<kySerializeAdapter> adapter = kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT);
    if (!adapter.get())
        return false;
    // One byte more than a script can hold tells a longer stream, whose
    // script would be cut short.
    std::string text;
    unsigned char block[4096];
    // A read may give fewer bytes than a full block, so only 0 ends the stream. The length is
    // tested between blocks, so text passes the limit by at most 4096 bytes before the loop stops.
    while (text.size() <= kyString::MAX_LENGTH) {
        const unsigned int got = adapter->read(block, sizeof(block));
        if (got == 0)
            break;
        text.append(reinterpret_cast<const char*>(block), got);
    }
    if (text.size() > kyString::MAX_LENGTH)
        return false;
    setProgramScript(kyString(text.c_str()));
    return true;
}

// Swaps the script and starts afresh: the old manager lets go, the errors are cleared, and a
// manager is chosen for the new text and told to reset the program. When none is found the program
// enters the error state, which sends activate to the fallback.
void kyGFXProgram::setProgramScript(const kyString& script)
{
    // Must come before m_manager is replaced, as the old manager cannot be reached from here
    // afterwards.
    if (m_manager.get())
        m_manager->deleteProgram(this);
    m_script = script;
    m_errorText = kyString();
    m_errorLevel = KY_GFX_PROGRAM_ERROR_NONE;
    m_errorLine = 0;
    // The program itself is the argument, so it must already carry the new script when the manager
    // is chosen.
    m_manager = kyGFXProgramManager::getManagerForProgram(this);
    if (m_manager.get()) {
        m_manager->resetProgram(this);
        return;
    }
    if (hasName()) {
        setError(kyString::formatString("No valid GFXProgram manager for script '%s'", getName()), KY_GFX_PROGRAM_ERROR_ERROR,
                 -1);
        return;
    }
    // An unnamed program is reported by the start of its script, without leading white space. Two
    // spaces followed by #version 120 are shown as #version 1, which is ten characters.
    const char* text = m_script.getString();
    while (*text == ' ' || *text == '\n' || *text == '\t' || *text == '\r')
        ++text;
    const kyString head(text, static_cast<unsigned short>(std::min<std::size_t>(10, std::strlen(text))));
    setError(kyString::formatString("No valid GFXProgram manager for script '%s...'", head),
             KY_GFX_PROGRAM_ERROR_ERROR, -1);
}

// A program in the error state is not offered to its manager at all, while a warning does not stop
// it. The fallback is activated in the same way, so a chain of fallbacks is tried in turn, and
// false means that none of them worked.
bool kyGFXProgram::activate(kyContext* context, kyGFXProgramType type)
{
    if (m_errorLevel != KY_GFX_PROGRAM_ERROR_ERROR && m_manager.get() && m_manager->activate(context, this, type))
        return true;
    return m_fallback.get() ? m_fallback->activate(context, type) : false;
}

bool kyGFXProgram::deactivate(kyContext* context, kyGFXProgramType type)
{
    if (m_errorText.isEmpty() && m_manager.get() && m_manager->deactivate(context, this, type))
        return true;
    return m_fallback.get() ? m_fallback->deactivate(context, type) : false;
}

void kyGFXProgram::setManagerData(kyReference* data)
{
    if (m_managerData.get() != data)
        m_managerData = data;
}

// A program as its own fallback is refused, because activate could then call itself without end.
// Callers must also keep longer chains free of rings. Passing null removes the fallback.
void kyGFXProgram::setFallbackProgram(kyGFXProgram* program)
{
    if (program == this || program == m_fallback.get())
        return;
    m_fallback = program;
}

const char* kyGFXProgram::errorLevelName(kyGFXProgramErrorLevel level)
{
    switch (level) {
    case KY_GFX_PROGRAM_ERROR_NONE:
        return "None";
    case KY_GFX_PROGRAM_ERROR_WARNING:
        return "Warning";
    default:
        return "Error";
    }
}

// Texts add up until setProgramScript clears them, so each message repeats the earlier ones, while
// level and line are those of the last call. An empty text changes nothing and prints nothing.
void kyGFXProgram::setError(const kyString& text, kyGFXProgramErrorLevel level, short line)
{
    if (text.isEmpty())
        return;
    m_errorText += text;
    m_errorLevel = level;
    m_errorLine = line;
    // Names the manager's type and the program where there is one, so a named program with a
    // manager ends in its name in square brackets.
    kyString suffix;
    if (m_manager.get())
        suffix += kyString(" (") + kyString(m_manager->getType()->getName()) + ")";
    if (hasName())
        suffix += kyString(" [") + getName() + "]";
    const kyString levelName(errorLevelName(level));
    // A negative line means that no line is known, as when no manager was found, and it is left
    // out of the message.
    if (line >= 0)
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "GFX Program%s %s:%s at line %d", suffix,
                           levelName, m_errorText, static_cast<int>(line));
    else
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL, "GFX Program%s %s:%s", suffix, levelName,
                           m_errorText);
}

// --- Local parameters --------------------------------------------------------

void kyGFXProgram::setLocal(const kyString* name, unsigned int index, kyGFXProgramParameterType type,
                            const float* values, unsigned int count)
{
    // With a name given the index is not used; a null name means that the index is the key.
    gfxProgramStore(m_localParameters, m_localUpdateInfo, name, index, type, values, count);
}

// The value travels as a float in either case; asInt selects the integer type, which is passed on
// to assign. It is also part of the key, so changing asInt for a name addresses another entry.
void kyGFXProgram::setLocalParameter(const kyString& name, const float& value, bool asInt)
{
    setLocal(&name, 0, asInt ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT, &value, 1);
}
void kyGFXProgram::setLocalParameter(unsigned int index, const float& value, bool asInt)
{
    setLocal(nullptr, index, asInt ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT, &value, 1);
}
void kyGFXProgram::setLocalParameter(const kyString& name, const kyArray<float>& values, bool asInt)
{
    // An empty array has no first element to point at, so null goes on with a count of 0.
    const float* data = values.getSize() ? &values.get(0) : nullptr;
    setLocal(&name, 0, asInt ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT, data, values.getSize());
}
void kyGFXProgram::setLocalParameter(unsigned int index, const kyArray<float>& values, bool asInt)
{
    const float* data = values.getSize() ? &values.get(0) : nullptr;
    setLocal(nullptr, index, asInt ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT, data, values.getSize());
}
// The vector overloads pass the address of x and a count, so the components must lie next to each
// other in memory, in the order x, y, z, w.
void kyGFXProgram::setLocalParameter(const kyString& name, const kyVec2_<float>& value)
{
    setLocal(&name, 0, KY_GFX_PARAMETER_VEC2, &value.x, 2);
}
void kyGFXProgram::setLocalParameter(unsigned int index, const kyVec2_<float>& value)
{
    setLocal(nullptr, index, KY_GFX_PARAMETER_VEC2, &value.x, 2);
}
void kyGFXProgram::setLocalParameter(const kyString& name, const kyVec3_<float>& value)
{
    setLocal(&name, 0, KY_GFX_PARAMETER_VEC3, &value.x, 3);
}
void kyGFXProgram::setLocalParameter(unsigned int index, const kyVec3_<float>& value)
{
    setLocal(nullptr, index, KY_GFX_PARAMETER_VEC3, &value.x, 3);
}
void kyGFXProgram::setLocalParameter(const kyString& name, const kyVec4_<float>& value)
{
    setLocal(&name, 0, KY_GFX_PARAMETER_VEC4, &value.x, 4);
}
void kyGFXProgram::setLocalParameter(unsigned int index, const kyVec4_<float>& value)
{
    setLocal(nullptr, index, KY_GFX_PARAMETER_VEC4, &value.x, 4);
}
// The matrix overloads pass the member array m as it lies in memory, 4, 9 or 16 floats; nothing is
// transposed here.
void kyGFXProgram::setLocalParameter(const kyString& name, const kyMatrix2_<float>& value)
{
    setLocal(&name, 0, KY_GFX_PARAMETER_MAT2, value.m, 4);
}
void kyGFXProgram::setLocalParameter(unsigned int index, const kyMatrix2_<float>& value)
{
    setLocal(nullptr, index, KY_GFX_PARAMETER_MAT2, value.m, 4);
}
void kyGFXProgram::setLocalParameter(const kyString& name, const kyMatrix3_<float>& value)
{
    setLocal(&name, 0, KY_GFX_PARAMETER_MAT3, value.m, 9);
}
void kyGFXProgram::setLocalParameter(unsigned int index, const kyMatrix3_<float>& value)
{
    setLocal(nullptr, index, KY_GFX_PARAMETER_MAT3, value.m, 9);
}
void kyGFXProgram::setLocalParameter(const kyString& name, const kyMatrix4_<float>& value)
{
    setLocal(&name, 0, KY_GFX_PARAMETER_MAT4, value.m, 16);
}
void kyGFXProgram::setLocalParameter(unsigned int index, const kyMatrix4_<float>& value)
{
    setLocal(nullptr, index, KY_GFX_PARAMETER_MAT4, value.m, 16);
}

// With create set, a missing parameter is added but no version is raised, since no value has been
// stored yet.
const kyGFXProgramParameter* kyGFXProgram::getLocalParameter(const kyString& name, kyGFXProgramParameterType type,
                                                             bool create)
{
    return gfxProgramFindParameter(m_localParameters, &name, 0, type, create);
}

const kyGFXProgramParameter* kyGFXProgram::getLocalParameter(unsigned int index, kyGFXProgramParameterType type,
                                                             bool create)
{
    return gfxProgramFindParameter(m_localParameters, nullptr, index, type, create);
}

// Appends without comparing keys or raising versions. Look-ups return the first match, so the key
// should be new to the list.
void kyGFXProgram::addLocalParameter(kyGFXProgramParameter* parameter)
{
    if (parameter)
        m_localParameters.append(parameter);
}

kyParameterUpdateInfo& kyGFXProgram::getLocalUpdateInfo(unsigned int contextID)
{
    return gfxProgramUpdateInfo(m_localUpdateInfo, contextID);
}

// --- Vertex attribute bindings -------------------------------------------------

void kyGFXProgram::incrementRebuildCounts()
{
    // Kept apart from m_version: changed bindings raise this count, changed parameter values raise
    // the other.
    for (unsigned int i = 0; i < m_localUpdateInfo.getSize(); ++i)
        ++m_localUpdateInfo[i].m_rebuildCount;
}

void kyGFXProgram::bindVertexAttribute(const kyString& name, unsigned int index)
{
    kyVertexAttributeIndex* binding = nullptr;
    for (auto* node = m_bindings.getFirstNode(); node && !binding; node = node->m_next) {
        if (node->m_item->m_name == name)
            binding = node->m_item;
    }
    if (!binding) {
        binding = new kyVertexAttributeIndex(name);
        m_bindings.append(binding);
    }
    // Binding a name to the index it already has raises no count, so repeated calls are harmless
    // to contexts that are up to date.
    if (binding->m_index != index) {
        binding->m_index = index;
        incrementRebuildCounts();
    }
}

// A look-up that can change the program: an unknown name is entered with index 0 and the rebuild
// counts rise, and the next call simply finds the entry. A result of 0 does not tell a new entry
// from a name bound to 0.
unsigned int kyGFXProgram::getVertexAttributeIndex(const kyString& name)
{
    for (auto* node = m_bindings.getFirstNode(); node; node = node->m_next) {
        if (node->m_item->m_name == name)
            return node->m_item->m_index;
    }
    incrementRebuildCounts();
    m_bindings.append(new kyVertexAttributeIndex(name, 0));
    return 0;
}

// --- Registry ------------------------------------------------------------------

void kyGFXProgram::registerProgram(const kyString& name, kyGFXProgramType type, kyGFXProgram* program)
{
    // The type indexes a plain array, so it is tested before use; an invalid type or a null
    // program is ignored without a message.
    if (type >= KY_GFX_PROGRAM_TYPES || !program)
        return;
    kyGFXProgramStatics& statics = gfxProgramStatics();
    std::lock_guard<std::recursive_mutex> guard(statics.registryLock);
    statics.registry[type].enter(name, program);
}

// Gives null for an invalid type. The lock ends with the call, so a caller that keeps the program
// needs a reference of its own.
kyGFXProgram* kyGFXProgram::getProgram(const kyString& name, kyGFXProgramType type)
{
    if (type >= KY_GFX_PROGRAM_TYPES)
        return nullptr;
    kyGFXProgramStatics& statics = gfxProgramStatics();
    std::lock_guard<std::recursive_mutex> guard(statics.registryLock);
    return statics.registry[type].find(name);
}

void kyGFXProgram::unregisterProgram(const kyString& name, kyGFXProgramType type, kyGFXProgram* program)
{
    if (type >= KY_GFX_PROGRAM_TYPES)
        return;
    kyGFXProgramStatics& statics = gfxProgramStatics();
    std::lock_guard<std::recursive_mutex> guard(statics.registryLock);
    statics.registry[type].remove(name, program);
}

void kyGFXProgram::clearPrograms()
{
    kyGFXProgramStatics& statics = gfxProgramStatics();
    std::lock_guard<std::recursive_mutex> guard(statics.registryLock);
    // Clearing can destroy programs whose last reference was held here, and their destructors call
    // the managers. The lock is recursive, so code reached that way on this thread can use the
    // registries again.
    for (auto& registry : statics.registry)
        registry.clear();
}

// --- Global parameters ---------------------------------------------------------

void kyGFXProgram::setGlobal(const kyString* name, unsigned int index, kyGFXProgramParameterType type,
                             const float* values, unsigned int count, kyGFXProgramType programType)
{
    // The test is > and not >= as for registries and scripts, because parameters also have the
    // common list.
    if (programType > KY_GFX_COMMON_PROGRAM)
        return;
    kyGFXProgramStatics& statics = gfxProgramStatics();
    // List and update info are taken at the same index, so a change for one program type leaves
    // the versions of the others alone.
    gfxProgramStore(statics.globalParameters[programType], statics.globalUpdateInfo[programType], name, index, type,
                    values, count);
}

void kyGFXProgram::setGlobalParameter(const kyString& name, const float& value, bool asInt, kyGFXProgramType type)
{
    setGlobal(&name, 0, asInt ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT, &value, 1, type);
}
void kyGFXProgram::setGlobalParameter(unsigned int index, const float& value, bool asInt, kyGFXProgramType type)
{
    setGlobal(nullptr, index, asInt ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT, &value, 1, type);
}
void kyGFXProgram::setGlobalParameter(const kyString& name, const kyArray<float>& values, bool asInt,
                                      kyGFXProgramType type)
{
    const float* data = values.getSize() ? &values.get(0) : nullptr;
    setGlobal(&name, 0, asInt ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT, data, values.getSize(), type);
}
void kyGFXProgram::setGlobalParameter(unsigned int index, const kyArray<float>& values, bool asInt,
                                      kyGFXProgramType type)
{
    const float* data = values.getSize() ? &values.get(0) : nullptr;
    setGlobal(nullptr, index, asInt ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT, data, values.getSize(), type);
}
void kyGFXProgram::setGlobalParameter(const kyString& name, const bool (&values)[8], kyGFXProgramType type)
{
    // The flags become eight numbers, 1 for true and 0 for false. They are floats because
    // setGlobal takes floats, while the type passed on marks them as integers.
    float flags[8];
    for (int i = 0; i < 8; ++i)
        flags[i] = values[i] ? 1.0f : 0.0f;
    setGlobal(&name, 0, KY_GFX_PARAMETER_INT, flags, 8, type);
}
// Relies on the same memory layout of the vectors as the local overloads do.
void kyGFXProgram::setGlobalParameter(const kyString& name, const kyVec2_<float>& value, kyGFXProgramType type)
{
    setGlobal(&name, 0, KY_GFX_PARAMETER_VEC2, &value.x, 2, type);
}
void kyGFXProgram::setGlobalParameter(unsigned int index, const kyVec2_<float>& value, kyGFXProgramType type)
{
    setGlobal(nullptr, index, KY_GFX_PARAMETER_VEC2, &value.x, 2, type);
}
void kyGFXProgram::setGlobalParameter(const kyString& name, const kyVec3_<float>& value, kyGFXProgramType type)
{
    setGlobal(&name, 0, KY_GFX_PARAMETER_VEC3, &value.x, 3, type);
}
void kyGFXProgram::setGlobalParameter(unsigned int index, const kyVec3_<float>& value, kyGFXProgramType type)
{
    setGlobal(nullptr, index, KY_GFX_PARAMETER_VEC3, &value.x, 3, type);
}
void kyGFXProgram::setGlobalParameter(const kyString& name, const kyVec4_<float>& value, kyGFXProgramType type)
{
    setGlobal(&name, 0, KY_GFX_PARAMETER_VEC4, &value.x, 4, type);
}
void kyGFXProgram::setGlobalParameter(unsigned int index, const kyVec4_<float>& value, kyGFXProgramType type)
{
    setGlobal(nullptr, index, KY_GFX_PARAMETER_VEC4, &value.x, 4, type);
}
void kyGFXProgram::setGlobalParameter(const kyString& name, const kyMatrix2_<float>& value, kyGFXProgramType type)
{
    setGlobal(&name, 0, KY_GFX_PARAMETER_MAT2, value.m, 4, type);
}
void kyGFXProgram::setGlobalParameter(unsigned int index, const kyMatrix2_<float>& value, kyGFXProgramType type)
{
    setGlobal(nullptr, index, KY_GFX_PARAMETER_MAT2, value.m, 4, type);
}
void kyGFXProgram::setGlobalParameter(const kyString& name, const kyMatrix3_<float>& value, kyGFXProgramType type)
{
    setGlobal(&name, 0, KY_GFX_PARAMETER_MAT3, value.m, 9, type);
}
void kyGFXProgram::setGlobalParameter(unsigned int index, const kyMatrix3_<float>& value, kyGFXProgramType type)
{
    setGlobal(nullptr, index, KY_GFX_PARAMETER_MAT3, value.m, 9, type);
}
void kyGFXProgram::setGlobalParameter(const kyString& name, const kyMatrix4_<float>& value, kyGFXProgramType type)
{
    setGlobal(&name, 0, KY_GFX_PARAMETER_MAT4, value.m, 16, type);
}
void kyGFXProgram::setGlobalParameter(unsigned int index, const kyMatrix4_<float>& value, kyGFXProgramType type)
{
    setGlobal(nullptr, index, KY_GFX_PARAMETER_MAT4, value.m, 16, type);
}

const kyGFXProgramParameter* kyGFXProgram::getGlobalParameter(const kyString& name,
                                                              kyGFXProgramParameterType valueType,
                                                              kyGFXProgramType type, bool create)
{
    // An invalid program type has no list, so the result is null even with create set.
    kyRefList<kyGFXProgramParameter>* list = getGlobalParameterList(type);
    return list ? gfxProgramFindParameter(*list, &name, 0, valueType, create) : nullptr;
}

const kyGFXProgramParameter* kyGFXProgram::getGlobalParameter(unsigned int index, kyGFXProgramParameterType valueType,
                                                              kyGFXProgramType type, bool create)
{
    kyRefList<kyGFXProgramParameter>* list = getGlobalParameterList(type);
    return list ? gfxProgramFindParameter(*list, nullptr, index, valueType, create) : nullptr;
}

// Hands out the shared list itself; changes made directly through it raise no versions.
kyRefList<kyGFXProgramParameter>* kyGFXProgram::getGlobalParameterList(kyGFXProgramType type)
{
    return type <= KY_GFX_COMMON_PROGRAM ? &gfxProgramStatics().globalParameters[type] : nullptr;
}

kyParameterUpdateInfo& kyGFXProgram::getGlobalUpdateInfo(unsigned int contextID, kyGFXProgramType type)
{
    // A reference has to be returned whatever the type is, so an invalid one gets the common
    // entry.
    const unsigned int slot = type <= KY_GFX_COMMON_PROGRAM ? type : KY_GFX_COMMON_PROGRAM;
    return gfxProgramUpdateInfo(gfxProgramStatics().globalUpdateInfo[slot], contextID);
}

void kyGFXProgram::clearGlobalParameters()
{
    kyGFXProgramStatics& statics = gfxProgramStatics();
    for (unsigned int i = 0; i <= KY_GFX_COMMON_PROGRAM; ++i) {
        statics.globalParameters[i].clear();
        // With the entries gone, the next getGlobalUpdateInfo starts afresh: asking for context 2
        // makes entries 0, 1 and 2 anew and does not go on from old versions.
        statics.globalUpdateInfo[i].setSize(0);
    }
}

// --- Global scripts ------------------------------------------------------------

void kyGFXProgram::setGlobalProgramScript(kyGFXProgramType type, unsigned int slot, const kyString& text)
{
    if (type >= KY_GFX_PROGRAM_TYPES)
        return;
    kyGFXProgramStatics& statics = gfxProgramStatics();
    // Raised even when the new text equals the old one, as the two are not compared.
    ++statics.globalScriptUpdateID[type];
    // Here get grows the array as far as slot, so slots can be filled in any order.
    statics.globalScripts[type].get(slot) = text;
}

kyDynamicArray<kyString>& kyGFXProgram::getGlobalProgramScripts(kyGFXProgramType type, bool touch)
{
    kyGFXProgramStatics& statics = gfxProgramStatics();
    // An invalid type is given the scripts of type 0, because a reference has to be returned.
    const unsigned int slot = type < KY_GFX_PROGRAM_TYPES ? static_cast<unsigned int>(type) : 0u;
    // Edits made later through the reference cannot be noticed here, so a caller that means to
    // change the scripts passes touch.
    if (touch)
        ++statics.globalScriptUpdateID[slot];
    return statics.globalScripts[slot];
}

// Gives 0 for an invalid type, the same value a type has before its scripts are first set.
unsigned int kyGFXProgram::getGlobalProgramScriptUpdateID(kyGFXProgramType type)
{
    return type < KY_GFX_PROGRAM_TYPES ? gfxProgramStatics().globalScriptUpdateID[type] : 0;
}
