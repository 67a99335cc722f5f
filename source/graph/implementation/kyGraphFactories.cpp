// Registration again of the object-stream factories of the graph's node
// classes, render states, state attributes, programs, lights, clip planes,
// geometry, Bezier patches, vertex attribute lists, the region-of-interest
// classes and text nodes
// (each class's own file registers its factory when the library is loaded,
// after its type record).

#include "kyAttach.h"
#include "kyBezier.h"
#include "kyBillboard.h"
#include "kyClip.h"
#include "kyCompileGroup.h"
#include "kyDummyBoundary.h"
#include "kyDynamicLoader.h"
#include "kyEnvironment.h"
#include "kyExtRef.h"
#include "kyForceTraverse.h"
#include "kyFrame.h"
#include "kyFrameKey.h"
#include "kyFrameTransform.h"
#include "kyGFXProgram.h"
#include "kyGeometry.h"
#include "kyGraphLibrary.h"
#include "kyGroup.h"
#include "kyInstancedGeometry.h"
#include "kyLayer.h"
#include "kyLight.h"
#include "kyLoadDependancyGroup.h"
#include "kyLod.h"
#include "kyMaterial.h"
#include "kyNode.h"
#include "kyNodeGuidDict.h"
#include "kyOrigin.h"
#include "kyRefNode.h"
#include "kyRefPointer.h"
#include "kyResourceGroup.h"
#include "kyRoi.h"
#include "kyRoiGenericDependancyCounter.h"
#include "kyRoiQuadDependancyCounter.h"
#include "kyScene.h"
#include "kySplit.h"
#include "kyState.h"
#include "kySwitch.h"
#include "kyTexEnv.h"
#include "kyTexGen.h"
#include "kyText.h"
#include "kyTexture.h"
#include "kyTransform.h"
#include "kyVertexAttributeList.h"
#include "kyViewPlaneCuller.h"

void kyRegisterGraphFactoryObjects()
{
    kyObject::registerFactoryObject(new kyNode);
    kyObject::registerFactoryObject(new kyGroup);
    kyObject::registerFactoryObject(new kyDummyBoundary);
    kyObject::registerFactoryObject(new kyResourceGroup);
    kyObject::registerFactoryObject(new kyNodeGuidDict);
    kyObject::registerFactoryObject(new kyExtRef);
    kyObject::registerFactoryObject(new kyViewPlaneCuller);
    // A constructed scene enters the scene registry; its copy does not.
    {
        kyRefPointer<kyScene> scene(new kyScene);
        kyObject::registerFactoryObject(static_cast<kyObject*>(scene->clone()));
    }
    kyObject::registerFactoryObject(new kyState);
    kyObject::registerFactoryObject(new kyMaterial);
    kyObject::registerFactoryObject(new kyTexEnv);
    kyObject::registerFactoryObject(new kyTexGen);
    kyObject::registerFactoryObject(new kyTexture);
    kyObject::registerFactoryObject(new kyGFXProgram);
    kyObject::registerFactoryObject(new kyTransform);
    kyObject::registerFactoryObject(new kyTransformBase);
    kyObject::registerFactoryObject(new kyFrameTransform);
    kyObject::registerFactoryObject(new kyRotor);
    // A constructed origin enters the origin registry; its copy does not.
    {
        kyRefPointer<kyOrigin> origin(new kyOrigin(0));
        kyObject::registerFactoryObject(static_cast<kyObject*>(origin->clone()));
    }
    kyObject::registerFactoryObject(new kyLight);
    kyObject::registerFactoryObject(new kyClip);
    kyObject::registerFactoryObject(new kyEnvironment);
    kyObject::registerFactoryObject(new kySwitch);
    kyObject::registerFactoryObject(new kyLod);
    kyObject::registerFactoryObject(new kyAttach);
    kyObject::registerFactoryObject(new kyRefNode);
    kyObject::registerFactoryObject(new kyLayer);
    kyObject::registerFactoryObject(new kySplit);
    kyObject::registerFactoryObject(new kyDynamicLoader);
    kyObject::registerFactoryObject(new kyGeometry);
    kyObject::registerFactoryObject(new kyInstancedGeometry);
    kyObject::registerFactoryObject(new kyBezier);
    kyObject::registerFactoryObject(new kyBillboard);
    kyObject::registerFactoryObject(new kyFrame);
    kyObject::registerFactoryObject(new kyFrameKey);
    kyObject::registerFactoryObject(new kyCompileGroup);
    kyObject::registerFactoryObject(new kyForceTraverse);
    kyRegisterVertexAttributeListFactories();
    // Region-of-interest paging and load dependencies.
    kyObject::registerFactoryObject(new kyRoi);
    kyObject::registerFactoryObject(new kyRoiNode);
    kyObject::registerFactoryObject(new kyRoiGenericDependancyCounter);
    kyObject::registerFactoryObject(new kyRoiQuadDependancyCounter);
    kyObject::registerFactoryObject(new kyLoadDependancyGroup);
    // Text nodes: the prototype has no font, so registering installs none.
    kyObject::registerFactoryObject(kyText::newPrototype());
}
