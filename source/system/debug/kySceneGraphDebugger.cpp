/*
 * Drives optional debugger modules through numbered method calls. The tool module is the gate:
 * setScene and the show calls try to load it first and give up without it, while refresh and
 * updateScene use only what is already loaded. Each module is kept in its own member, where null
 * means not loaded.
 */
#include "kySceneGraphDebugger.h"

#include "kyDynamicType.h"
#include "kyScene.h"

namespace {

const char* const kDebugToolModule = "qrxDebugTool64";

void invokeDebugTool(kyModule* module, unsigned long long method, const kyDynamicType& first)
{
    // invokeMethod takes ten value arguments; the nine that are not used are filled with the void
    // value.
    const kyDynamicType& none = kyDynamicTypeVoidValue();
    module->invokeMethod(method, first, none, none, none, none, none, none, none, none, none);
}

void unloadDebugTool(kyRefPointer<kyModule>& member)
{
    // The member is taken by reference and nulled after unLoad, so a second call finds nothing to
    // unload.
    if (member) {
        member->unLoad();
        member = nullptr;
    }
}

} // namespace

kySceneGraphDebugger::kySceneGraphDebugger() = default;

kySceneGraphDebugger::~kySceneGraphDebugger()
{
    unloadDebugTool(m_viewer);
    unloadDebugTool(m_info);
    unloadDebugTool(m_property);
    unloadDebugTool(m_hierarchy);
    unloadDebugTool(m_resource);
    unloadDebugTool(m_tool);
}

bool kySceneGraphDebugger::loadTool()
{
    // A loaded tool is kept for later calls. While it is absent, each call looks again, so a
    // module that appears later is still picked up.
    if (!m_tool && kyModule::existModule(kDebugToolModule))
        m_tool = kyModule::getModule(kDebugToolModule, false);
    return m_tool;
}

void kySceneGraphDebugger::show(kyRefPointer<kyModule>& member, const char* name)
{
    if (!loadTool())
        return;
    unloadDebugTool(member);
    member = kyModule::getModule(name, false);
}

void kySceneGraphDebugger::setScene(kyScene* scene)
{
    if (loadTool())
        invokeDebugTool(m_tool.get(), 0, kyDynamicType(static_cast<const kyReference*>(scene)));
}

void kySceneGraphDebugger::refresh()
{
    if (m_viewer)
        invokeDebugTool(m_viewer.get(), 1, kyDynamicTypeVoidValue());
    if (m_tool)
        invokeDebugTool(m_tool.get(), 1, kyDynamicTypeVoidValue());
}

void kySceneGraphDebugger::updateScene()
{
    if (m_tool)
        invokeDebugTool(m_tool.get(), 2, kyDynamicTypeVoidValue());
}

void kySceneGraphDebugger::showHierarchy()
{
    show(m_hierarchy, "qrxHierarchy64");
}

void kySceneGraphDebugger::showInfo()
{
    show(m_info, "qrxInfo64");
}

void kySceneGraphDebugger::showProperty()
{
    show(m_property, "qrxProperty64");
}

void kySceneGraphDebugger::showResource()
{
    show(m_resource, "qrxResource64");
}

void kySceneGraphDebugger::showViewer()
{
    show(m_viewer, "qrxViewer64");
    // Still null when the tool or the viewer module could not be loaded.
    if (m_viewer)
        invokeDebugTool(m_viewer.get(), 0, kyDynamicType(0.0));
}
