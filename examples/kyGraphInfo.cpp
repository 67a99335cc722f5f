// Builds a small scene graph with the installed SDK's graph library and
// prints its bounding sphere.
#include "kyGraphLibrary.h"
#include "kyGroup.h"
#include "kyRefPointer.h"

#include <cstdio>

// Gives two leaf nodes unit spheres centred at x = 0 and x = 4, which together span x from -1 to
// 5, and prints the sphere the root reports for them.
int main()
{
    kyCheckLibraryVersion_graph(KY_GRAPH_VERSION_MAJOR, KY_GRAPH_VERSION_MINOR, KY_GRAPH_VERSION_PATCH);
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    for (int i = 0; i < 2; ++i) {
        kyNode* leaf = new kyNode;
        leaf->includeBoundary(kyVec3(4.0f * static_cast<float>(i), 0.0f, 0.0f), 1.0f);
        root->addNode(leaf);
    }
    // Runs after both leaves are attached and before the root's centre and radius are read.
    root->updateNodeData(false);
    const kyVec3& centre = root->getBoundaryCenter();
    std::printf("kySDK graph library %s: sphere (%g, %g, %g) radius %g\n", KY_GRAPH_VERSION_TEXT,
                static_cast<double>(centre.x), static_cast<double>(centre.y), static_cast<double>(centre.z),
                static_cast<double>(root->getBoundaryRadius()));
    root->removeAllNodes();
    return 0;
}
