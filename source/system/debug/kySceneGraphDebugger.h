#ifndef KYSCENEGRAPHDEBUGGER_H
#define KYSCENEGRAPHDEBUGGER_H

#include "kyModule.h"
#include "kyRefPointer.h"
#include "kySystemExport.h"

class kyScene;

/// A front end for the external scene-debugger tool modules, loaded by name
/// as plug-in modules when present ("qrxDebugTool64" first; then
/// "qrxHierarchy64", "qrxInfo64", "qrxProperty64", "qrxResource64",
/// "qrxViewer64" on their show calls). Without the tool module every call
/// does nothing. Calls into the modules go by method identifier:
///   setScene     tool 0 (the scene as a reference value)
///   refresh      viewer 1, then tool 1 (loads nothing)
///   updateScene  tool 2 (loads nothing)
///   showViewer   viewer 0 (the number 0.0)
/// Each show unloads its window's module first, so it starts a fresh one.
/// The destructor unloads viewer, info, property, hierarchy, resource and
/// then the tool.
class KYSYSTEM_EXPORT kySceneGraphDebugger
{
public:
    kySceneGraphDebugger();
    ~kySceneGraphDebugger();
    kySceneGraphDebugger(const kySceneGraphDebugger&) = delete;
    kySceneGraphDebugger& operator=(const kySceneGraphDebugger&) = delete;

    void setScene(kyScene* scene);
    void refresh();
    void updateScene();
    void showHierarchy();
    void showInfo();
    void showProperty();
    void showResource();
    void showViewer();

private:
    bool loadTool();
    void show(kyRefPointer<kyModule>& member, const char* name);

    kyRefPointer<kyModule> m_tool;
    kyRefPointer<kyModule> m_hierarchy;
    kyRefPointer<kyModule> m_property;
    kyRefPointer<kyModule> m_resource;
    kyRefPointer<kyModule> m_viewer;
    kyRefPointer<kyModule> m_info;
};

#endif
