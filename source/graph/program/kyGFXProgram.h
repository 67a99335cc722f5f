#ifndef KYGFXPROGRAM_H
#define KYGFXPROGRAM_H

#include "kyDynamicArray.h"
#include "kyGFXProgramParameter.h"
#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyContext;
class kyGFXProgramManager;

/// A named GPU program of one stage written as source text. The manager that
/// accepts the script (kyGFXProgramManager::getManagerForProgram) compiles it
/// per render context; a program that fails reports through the message
/// system (level 0x4800) and is served by its fallback program from then on,
/// until its script is set again.
///
/// Programs, the registries, the global parameters and the global scripts
/// are not locked: the render thread uses them with its context current and
/// the application changes the statics while no frame renders.
/// References are counted atomically: one program (a built-in one, say) is
/// held by states that several threads make and release at once.
class KYGRAPH_EXPORT kyGFXProgram : public kyObject, public kyNameInterface
{
    KY_DECLARE_TYPE()

public:
    explicit kyGFXProgram(const kyString& name = kyString());
    kyGFXProgram(const kyGFXProgram& other);
    ~kyGFXProgram() override;

    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }
    kyReference* clone() const override;
    /// True unless bit 0x40 of the copy mode is set.
    bool useDeepCopy() const override;

    // --- Object stream ------------------------------------------------------
    // After the object's data: name + 0, use-global-scripts byte, script + 0,
    // the fallback as an object chunk, the parameter count and records, the
    // binding count and bindings (name + 0, index u32), and from adapter
    // version 6 the feature variant. Reading keeps what short data lacks and
    // caps every count by the bytes at hand.
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    // --- Script and manager ----------------------------------------------

    /// Releases the old manager's objects, stores the text, clears the error
    /// and chooses the manager again; without one the error (level 2, line
    /// -1) is "No valid GFXProgram manager for script '<name>'", or for an
    /// unnamed program "... '<10 characters>...'" counted from the script's
    /// first character that is not a blank or line break.
    void setProgramScript(const kyString& script);
    const kyString& getProgramScript() const { return m_script; }
    /// Reads the whole stream of the URL (kySerializeAdapter::getURLAdapter)
    /// as text and sets it as the script. False, with the script unchanged,
    /// when the URL does not open or holds more than a kyString can (65,535
    /// bytes).
    bool loadProgramScript(const kyString& url);
    void useGlobalProgramScripts(bool on) { m_useGlobalScripts = on ? 1 : 0; }
    bool useGlobalProgramScripts() const { return m_useGlobalScripts != 0; }

    /// Through the manager while the error level is not 2 and the manager
    /// succeeds; otherwise the fallback decides (false without one).
    virtual bool activate(kyContext* context, kyGFXProgramType type);
    /// Through the manager while the error text is empty and the manager
    /// succeeds; otherwise the fallback decides (false without one).
    virtual bool deactivate(kyContext* context, kyGFXProgramType type);

    kyGFXProgramManager* getCurrentManager() const { return m_manager.get(); }
    kyReference* getManagerData() const { return m_managerData.get(); }
    void setManagerData(kyReference* data);

    /// The program itself and a repeat of the current fallback are ignored.
    void setFallbackProgram(kyGFXProgram* program);
    kyGFXProgram* getFallbackProgram() const { return m_fallback.get(); }

    // --- Errors ----------------------------------------------------------

    /// Appends a non-empty text to the error text, replaces level and line
    /// and emits "GFX Program%s %s:%s at line %d" (line 0 or more) or
    /// "GFX Program%s %s:%s" at level 0x4800; an empty text changes nothing.
    void setError(const kyString& text, kyGFXProgramErrorLevel level, short line);
    const kyString& getError() const { return m_errorText; }
    bool hasError(kyGFXProgramErrorLevel level) const { return m_errorLevel == level; }
    kyGFXProgramErrorLevel getErrorLevel() const { return m_errorLevel; }
    void setErrorLine(const short& line) { m_errorLine = line; }
    short getErrorLine() const { return m_errorLine; }
    /// "None", "Warning", "Error".
    static const char* errorLevelName(kyGFXProgramErrorLevel level);

    void setFeatureVariant(kyGFXProgramFeatureVariant variant) { m_featureVariant = variant; }
    kyGFXProgramFeatureVariant getFeatureVariant() const { return m_featureVariant; }

    // --- Local parameters ------------------------------------------------
    // Each setter finds (or creates) the parameter of that name or index and
    // value type; storing different values increments the version of every
    // context's local update info, equal values change nothing.

    void setLocalParameter(const kyString& name, const float& value, bool asInt = false);
    void setLocalParameter(unsigned int index, const float& value, bool asInt = false);
    void setLocalParameter(const kyString& name, const kyArray<float>& values, bool asInt = false);
    void setLocalParameter(unsigned int index, const kyArray<float>& values, bool asInt = false);
    void setLocalParameter(const kyString& name, const kyVec2_<float>& value);
    void setLocalParameter(unsigned int index, const kyVec2_<float>& value);
    void setLocalParameter(const kyString& name, const kyVec3_<float>& value);
    void setLocalParameter(unsigned int index, const kyVec3_<float>& value);
    void setLocalParameter(const kyString& name, const kyVec4_<float>& value);
    void setLocalParameter(unsigned int index, const kyVec4_<float>& value);
    void setLocalParameter(const kyString& name, const kyMatrix2_<float>& value);
    void setLocalParameter(unsigned int index, const kyMatrix2_<float>& value);
    void setLocalParameter(const kyString& name, const kyMatrix3_<float>& value);
    void setLocalParameter(unsigned int index, const kyMatrix3_<float>& value);
    void setLocalParameter(const kyString& name, const kyMatrix4_<float>& value);
    void setLocalParameter(unsigned int index, const kyMatrix4_<float>& value);
    const kyGFXProgramParameter* getLocalParameter(const kyString& name, kyGFXProgramParameterType type,
                                                   bool create = false);
    const kyGFXProgramParameter* getLocalParameter(unsigned int index, kyGFXProgramParameterType type,
                                                   bool create = false);
    void addLocalParameter(kyGFXProgramParameter* parameter);
    kyRefList<kyGFXProgramParameter>& getLocalParameterList() { return m_localParameters; }
    /// The local update info of a context ID, growing the array to hold it.
    kyParameterUpdateInfo& getLocalUpdateInfo(unsigned int contextID);
    kyDynamicArray<kyParameterUpdateInfo>& getLocalUpdateInfos() { return m_localUpdateInfo; }

    // --- Vertex attribute bindings ---------------------------------------

    /// A changed index makes every context compile and link the program again.
    void bindVertexAttribute(const kyString& name, unsigned int index);
    /// An unknown name is bound to 0 (and every context rebuilds).
    unsigned int getVertexAttributeIndex(const kyString& name);
    kyRefList<kyVertexAttributeIndex>& getVertexAttributeIndexList() { return m_bindings; }

    // --- Registry by name and type (types 0 to 5) ----------------------------

    static void registerProgram(const kyString& name, kyGFXProgramType type, kyGFXProgram* program);
    static kyGFXProgram* getProgram(const kyString& name, kyGFXProgramType type);
    /// Removes the first entry of that name holding the program (any program
    /// when null) and releases it.
    static void unregisterProgram(const kyString& name, kyGFXProgramType type, kyGFXProgram* program = nullptr);
    static void clearPrograms();

    // --- Global parameters (types 0 to 5, and 6 for every type) ------------

    static void setGlobalParameter(const kyString& name, const float& value, bool asInt, kyGFXProgramType type);
    static void setGlobalParameter(unsigned int index, const float& value, bool asInt, kyGFXProgramType type);
    static void setGlobalParameter(const kyString& name, const kyArray<float>& values, bool asInt,
                                   kyGFXProgramType type);
    static void setGlobalParameter(unsigned int index, const kyArray<float>& values, bool asInt,
                                   kyGFXProgramType type);
    static void setGlobalParameter(const kyString& name, const bool (&values)[8], kyGFXProgramType type);
    static void setGlobalParameter(const kyString& name, const kyVec2_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(unsigned int index, const kyVec2_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(const kyString& name, const kyVec3_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(unsigned int index, const kyVec3_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(const kyString& name, const kyVec4_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(unsigned int index, const kyVec4_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(const kyString& name, const kyMatrix2_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(unsigned int index, const kyMatrix2_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(const kyString& name, const kyMatrix3_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(unsigned int index, const kyMatrix3_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(const kyString& name, const kyMatrix4_<float>& value, kyGFXProgramType type);
    static void setGlobalParameter(unsigned int index, const kyMatrix4_<float>& value, kyGFXProgramType type);
    static const kyGFXProgramParameter* getGlobalParameter(const kyString& name, kyGFXProgramParameterType valueType,
                                                           kyGFXProgramType type, bool create = false);
    static const kyGFXProgramParameter* getGlobalParameter(unsigned int index, kyGFXProgramParameterType valueType,
                                                           kyGFXProgramType type, bool create = false);
    /// Null for a type above 6.
    static kyRefList<kyGFXProgramParameter>* getGlobalParameterList(kyGFXProgramType type);
    static kyParameterUpdateInfo& getGlobalUpdateInfo(unsigned int contextID, kyGFXProgramType type);
    /// Empties the global parameters and their update infos of every type.
    static void clearGlobalParameters();

    // --- Global scripts (compiled in front of the scripts that use them) ---

    static void setGlobalProgramScript(kyGFXProgramType type, unsigned int slot, const kyString& text);
    static kyDynamicArray<kyString>& getGlobalProgramScripts(kyGFXProgramType type, bool touch);
    static unsigned int getGlobalProgramScriptUpdateID(kyGFXProgramType type);

private:
    kyGFXProgram& operator=(const kyGFXProgram&) = delete;
    void setLocal(const kyString* name, unsigned int index, kyGFXProgramParameterType type, const float* values,
                  unsigned int count);
    static void setGlobal(const kyString* name, unsigned int index, kyGFXProgramParameterType type,
                          const float* values, unsigned int count, kyGFXProgramType programType);
    void incrementRebuildCounts();

    short m_errorLine;
    kyGFXProgramFeatureVariant m_featureVariant;
    kyString m_script;
    kyRefPointer<kyGFXProgramManager> m_manager;
    unsigned char m_useGlobalScripts;
    kyGFXProgramErrorLevel m_errorLevel;
    kyString m_errorText;
    kyRefList<kyGFXProgramParameter> m_localParameters;
    kyRefList<kyVertexAttributeIndex> m_bindings;
    kyDynamicArray<kyParameterUpdateInfo> m_localUpdateInfo;
    kyRefPointer<kyReference> m_managerData;
    kyRefPointer<kyGFXProgram> m_fallback;
};

#endif
