// The kyl scene format: XML, one element per object, named by the object's
// run-time type name. The element handlers below are registered in the
// format's table order; the rows whose classes come later are added at
// their place when those classes arrive.

#include "kyDbManager_kyl.h"

#include "chain_kyl.h"
#include "kyCrossVolume_kyl.h"
#include "kyCrossboard_kyl.h"
#include "kyDynamicLoader_kyl.h"
#include "kyExtRef_kyl.h"
#include "kyFaceboard_kyl.h"
#include "kyFrameTransform_kyl.h"
#include "kyFrame_kyl.h"
#include "kyGFXProgram_kyl.h"
#include "kyGeometryShape_kyl.h"
#include "kyGeometry_kyl.h"
#include "kyGroup_kyl.h"
#include "kyImage_kyl.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"
#include "kyLoadDependancyGroup_kyl.h"
#include "kyLod_kyl.h"
#include "kyMaterial_kyl.h"
#include "kyNodeConstantsManager.h"
#include "kyNode_kyl.h"
#include "kyParticleEmitter_kyl.h"
#include "kyParticleSpace_kyl.h"
#include "kyParticleSystem_kyl.h"
#include "kyRefLink_kyl.h"
#include "kyRoi_kyl.h"
#include "kyRotor_kyl.h"
#include "kyScene_kyl.h"
#include "kyState_kyl.h"
#include "kySwitch_kyl.h"
#include "kyTexture_kyl.h"
#include "kyTransformBase_kyl.h"
#include "kyTransform_kyl.h"

#include "kyDbFlags.h"
#include "kyDynamicType.h"
#include "kyMessage.h"
#include "kyNodeDbInfo.h"
#include "kySerializeAdapter.h"
#include "kyXmlSax.h"

namespace {

/// The node-constants manager of the process, holding one reference.
kyNodeConstantsManager* s_kylNodeConstants = nullptr;

} // namespace

// Fills the table of element handlers. Each new handler goes straight to registerInterface, which
// takes the first reference, so nothing here has to be deleted. The string is the element name
// that selects the handler, so changing one changes which documents can be read.
kyDbManager_kyl::kyDbManager_kyl()
{
    registerInterface("kyNode", new kyNode_kyl());
    registerInterface("kyRefLink", new kyRefLink_kyl());
    registerInterface("kyGeometry", new kyGeometry_kyl());
    registerInterface("kyGeometrySphere", new kyGeometrySphere_kyl());
    registerInterface("kyGeometryTube", new kyGeometryTube_kyl());
    registerInterface("kyGeometryAxis", new kyGeometryAxis_kyl());
    registerInterface("kyCrossboard", new kyCrossboard_kyl());
    registerInterface("kyCrossVolume", new kyCrossVolume_kyl());
    registerInterface("kyFaceboard", new kyFaceboard_kyl());
    registerInterface("kyTransform", new kyTransform_kyl());
    registerInterface("kyTransformBase", new kyTransformBase_kyl());
    registerInterface("kyFrameTransform", new kyFrameTransform_kyl());
    // The three key rows serve reading: their write methods are empty, because
    // kyFrameTransform_kyl writes the key elements itself.
    registerInterface("kyFrameTransformKeyTranslation", new kyFrameTransformKeyTranslation_kyl());
    registerInterface("kyFrameTransformKeyScale", new kyFrameTransformKeyScale_kyl());
    registerInterface("kyFrameTransformKeyRotation", new kyFrameTransformKeyRotation_kyl());
    registerInterface("kyRotor", new kyRotor_kyl());
    registerInterface("kyFrame", new kyFrame_kyl());
    registerInterface("kyGroup", new kyGroup_kyl());
    registerInterface("kyEnvironment", new kyEnvironment_kyl());
    registerInterface("kyLod", new kyLod_kyl());
    registerInterface("kyLodLevel", new kyLodLevel_kyl());
    registerInterface("kySwitch", new kySwitch_kyl());
    registerInterface("switch_mask_value", new switch_mask_value_kyl());
    registerInterface("kyScene", new kyScene_kyl());
    registerInterface("kyResourceGroup", new kyResourceGroup_kyl());
    registerInterface("kyLoadDependancyGroup", new kyLoadDependancyGroup_kyl());
    registerInterface("kyAttach", new kyAttach_kyl());
    registerInterface("kyRoi", new kyRoi_kyl());
    registerInterface("kyRoiNode", new kyRoiNode_kyl());
    registerInterface("kyDynamicLoader", new kyDynamicLoader_kyl());
    registerInterface("chain", new chain_kyl());
    registerInterface("kyState", new kyState_kyl());
    registerInterface("kyTexture", new kyTexture_kyl());
    registerInterface("kyMaterial", new kyMaterial_kyl());
    registerInterface("kyImage", new kyImage_kyl());
    registerInterface("kyGFXProgram", new kyGFXProgram_kyl());
    registerInterface("kyGFXProgramParameter", new kyGFXProgramParameter_kyl());
    registerInterface("coordinate", new coordinate_kyl());
    registerInterface("color", new color_kyl());
    registerInterface("normal", new normal_kyl());
    registerInterface("weights", new weights_kyl());
    registerInterface("index", new index_kyl());
    registerInterface("texcoordinate", new texcoordinate_kyl());
    registerInterface("primlength", new primlength_kyl());
    registerInterface("vertex_attribute", new vertex_attribute_kyl());
    registerInterface("kyParticlePointEmitter", new kyParticlePointEmitter_kyl());
    registerInterface("kyParticleEmitter", new kyParticleEmitter_kyl());
    registerInterface("kyParticleSpace", new kyParticleSpace_kyl());
    registerInterface("kyParticleSystem", new kyParticleSystem_kyl());
    registerInterface("kyParticleSystemSmoke", new kyParticleSystemSmoke_kyl());
    registerInterface("ambient", new ambient_kyl());
    registerInterface("emission", new emission_kyl());
    registerInterface("specular", new specular_kyl());
    registerInterface("diffuse", new diffuse_kyl());
    registerInterface("source", new source_kyl());
    // This row and the three after it are also for reading only; the items and texture data are
    // written with the board that owns them.
    registerInterface("kyCrossboardItem", new kyCrossboardItem_kyl());
    registerInterface("kyFaceboardItem", new kyFaceboardItem_kyl());
    registerInterface("kyCrossVolumeItem", new kyCrossVolumeItem_kyl());
    registerInterface("kyCrossVolumeTextureData", new kyCrossVolumeTextureData_kyl());
    registerInterface("kyExtRef", new kyExtRef_kyl());
}

// Takes the handlers out of the XML layer before dropping the references to them, so that each
// pointer passed to kyXmlSax still refers to a live object.
kyDbManager_kyl::~kyDbManager_kyl()
{
    // Unregisters by handler and not by element name, because a name in the table may belong to a
    // handler of another manager.
    for (kyXmlCustomDataInterface* handler : m_handlers)
        kyXmlSax::unregisterCustomDataInterface(handler);
    // Null when registerManager has not run or when the object has already been released.
    if (s_kylNodeConstants) {
        kyNodeConstantsManager* constants = s_kylNodeConstants;
        // Cleared before the unref, so that getNodeConstantsManager cannot return an object that
        // is being destroyed.
        s_kylNodeConstants = nullptr;
        constants->unref();
    }
    for (kyXmlCustomDataInterface* handler : m_handlers)
        handler->unref();
    m_handlers.clear();
}

// Adds one handler to the XML layer and to m_handlers. The list also keeps a handler whose
// registration was refused, so the destructor releases accepted and refused ones alike.
void kyDbManager_kyl::registerInterface(const kyString& element, kyXmlCustomDataInterface* handler)
{
    // A null handler is ignored, which lets the destructor loops call through the pointers without
    // a test.
    if (!handler)
        return;
    // The list's reference first: a refused registration deletes a handler
    // that nobody references.
    handler->ref();
    m_handlers.push_back(handler);
    // The false asks for no replacement: if the element name is taken, the existing handler stays
    // in use.
    kyXmlSax::registerCustomDataInterface(element, handler, false);
}

// Returns the shared pointer without adding a reference. It is null before the first
// registerManager and again after a kyl manager is destroyed, so callers must test it, and must
// take a reference of their own to keep the object.
kyNodeConstantsManager* kyDbManager_kyl::getNodeConstantsManager()
{
    return s_kylNodeConstants;
}

// Sets up the shared constants on the first call and logs each call. A second call, say for "xml"
// after "kyl", finds the pointer set and creates nothing.
void kyDbManager_kyl::registerManager(const kyString& extension)
{
    if (!s_kylNodeConstants) {
        s_kylNodeConstants = new kyNodeConstantsManager();
        // The one reference that the static pointer stands for; the destructor gives it back.
        s_kylNodeConstants->ref();
    }
    // The version is an unsigned int, and the cast makes it match the %ld in the format.
    kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "Registered Tolvane3D '%s' Db Manager version %ld.",
                       extension, static_cast<long>(getVersion(extension)));
}

// Two extensions in one string, separated by a colon.
kyString kyDbManager_kyl::getExtensions() const
{
    return kyString("kyl:xml");
}

unsigned int kyDbManager_kyl::getVersion(const kyString& /*extension*/) const
{
    return 1;
}

// Reads a scene through a reader that lives for this call. Null has three causes: no adapter, a
// document with an error, or a document without nodes; of these, the error alone is logged here.
kyNode* kyDbManager_kyl::loadDB(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    kyKYLReader reader;
    reader.setProgressMessage("Reading Tolvane XML scene from %s", adapter->getName());
    // The flag comes from the adapter, so the caller that opened it decides about progress; it has
    // to be applied before read starts.
    if (adapter->getAdapterFlags() & KY_DB_FLAG_NO_PROGRESS)
        reader.useProgress(0);
    reader.read(adapter);
    // Tested before getNode, so a document that fails halfway does not hand over the nodes read up
    // to then.
    if (reader.hasError()) {
        // The error text is passed as an argument and not as the format, so a percent sign quoted
        // from the document is printed as it is.
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION, "%s", reader.getError());
        return nullptr;
    }
    kyNode* node = reader.getNode();
    // The null test comes first because an empty document reaches this point without an error. The
    // type is the fixed text "kyl", also for a scene loaded from an "xml" file.
    if (node && !(adapter->getAdapterFlags() & KY_DB_FLAG_NO_DB_INFO))
        kySetNodeDbInfo(node, kyString("DbI-Type"), kyDynamicType(kyString("kyl")));
    return node;
}

// Counterpart of loadDB: false means either no adapter, which is silent, or a writer error, which
// is logged as a warning.
bool kyDbManager_kyl::saveDB(kyNode* node, kySerializeAdapter* adapter)
{
    if (!adapter)
        return false;
    kyKYLWriter writer(node);
    // The default text is set only when the writer has no message yet, so one that is already
    // there is kept.
    if (!writer.hasProgressMessage())
        writer.setProgressMessage("Writing Tolvane XML scene to %s", adapter->getName());
    if (adapter->getAdapterFlags() & KY_DB_FLAG_NO_PROGRESS)
        writer.useProgress(0);
    writer.write(adapter);
    // The outcome of write is taken from the writer's error state, which therefore has to be read
    // after the call.
    if (writer.hasError()) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION, "%s", writer.getError());
        return false;
    }
    return true;
}
