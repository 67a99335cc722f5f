#include "kyGraphLibrary.h"

#include "kyLibReference.h"
#include "kyVersion.h"

void kyCheckLibraryVersion_graph(int major, int minor, int patch)
{
    kyCheckLibraryVersion("graph", major, minor, patch, KY_GRAPH_VERSION_MAJOR, KY_GRAPH_VERSION_MINOR,
                          KY_GRAPH_VERSION_PATCH);
}

kyLibReference* kyGetLibReference_graph()
{
    // An address of this library finds the library itself.
    return kyGetLibReferenceOf(reinterpret_cast<const void*>(&kyGetLibReference_graph));
}
