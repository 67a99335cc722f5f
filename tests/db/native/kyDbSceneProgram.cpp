// The fresh process of the module tests. After the database start-up:
//   kyDbSceneProgram save FOLDER   loads the module kyDbTestScene64, then
//       writes FOLDER/custom.kyd (a group "root" holding a kyDbTestSceneNode
//       "custom", made by the factory, and a group "plain") and
//       FOLDER/plain.kyd (the root with the plain group only); prints "saved"
//   kyDbSceneProgram load FILE     prints whether the module was loaded
//       before and after ("module before=0 after=1"), each child of the
//       loaded root as "child <name> <class>", or "no scene"
// Warnings are printed as "warning: <text>". The module is looked up on
// TOLVANE_PATH; the key database writes nothing back.
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDbFlags.h"
#include "kyGroup.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyMessageReceiverInterface.h"
#include "kyModule.h"
#include "kyRefPointer.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

class kyDbSceneProgramReceiver : public kyMessageReceiverInterface
{
public:
    void onMessage(const kyString& /*sender*/, kyMessageLevel level, const char* text) override
    {
        if ((level & 0xF000) >= KY_MESSAGE_WARNING)
            std::printf("warning: %s\n", text ? text : "");
    }
};

bool programSave(const std::string& folder)
{
    if (!kyModule::getModule(kyString("kyDbTestScene64")))
        return false;
    kyRefPointer<kyGroup> root = new kyGroup(kyString("root"));
    kyRefPointer<kyGroup> plain = new kyGroup(kyString("plain"));
    root->addNode(plain.get());
    const unsigned long long flags = KY_DB_FLAG_NO_PROGRESS;
    if (!kyDbManager::saveDB(root.get(), kyString((folder + "/plain.kyd").c_str()), kyString(), flags, 0,
                             kyString()))
        return false;
    kyObject* made = kyObject::createFactoryObject(kyString("kyDbTestSceneNode").hash());
    if (!made || !made->isOfType(kyNode::getClassType()))
        return false;
    kyNode* custom = static_cast<kyNode*>(made);
    custom->setName(kyString("custom"));
    root->addNode(custom);
    return kyDbManager::saveDB(root.get(), kyString((folder + "/custom.kyd").c_str()), kyString(), flags, 0,
                               kyString());
}

void programLoad(const std::string& file)
{
    const bool before = kyModule::isModuleLoaded(kyString("kyDbTestScene64"));
    kyRefPointer<kyNode> node(
        kyDbManager::loadDB(kyString(file.c_str()), kyString(), KY_DB_FLAG_NO_PROGRESS, 0, kyString()));
    std::printf("module before=%d after=%d\n", before ? 1 : 0,
                kyModule::isModuleLoaded(kyString("kyDbTestScene64")) ? 1 : 0);
    if (!node.valid() || !node->isOfType(kyGroup::getClassType())) {
        std::printf("no scene\n");
        return;
    }
    kyGroup* root = static_cast<kyGroup*>(node.get());
    for (unsigned int i = 0; i < root->getNumberOfNodes(); ++i) {
        kyNode* child = root->getNode(i);
        std::printf("child %s %s\n", child->getName().getString(), child->getType()->getName());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    kyKeyDatabase::enableSystemRegistry(0);
    kyDbSceneProgramReceiver receiver;
    kyMessage::addMessageReceiver(&receiver);
    kyInitializeDbManagers();
    int result = 0;
    if (std::strcmp(argv[1], "save") == 0) {
        const bool saved = programSave(argv[2]);
        std::printf(saved ? "saved\n" : "not saved\n");
        result = saved ? 0 : 1;
    } else {
        programLoad(argv[2]);
    }
    std::fflush(stdout);
    kyUninitializeDbManagers();
    kyModule::unLoadModules();
    kyMessage::removeMessageReceiver(&receiver);
    return result;
}
