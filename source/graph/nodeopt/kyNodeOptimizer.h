#ifndef KYNODEOPTIMIZER_H
#define KYNODEOPTIMIZER_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyReference.h"
#include "kyString.h"

class kySwitch;
class kyTransform;

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

/// The optimizer's level: a bit set, 0 asks for full optimization.
typedef unsigned int kyNodeOptimizeLevel;

enum : unsigned int {
    /// Nothing is removed, replaced, flattened or merged, and no transform or
    /// geometry is changed; state sharing, hoisting, regrouping, compile
    /// groups, name clearing and progress still happen.
    KY_NODE_OPTIMIZE_KEEP_NODES = 0x0001,
    /// A node named "[...]" counts as excluded.
    KY_NODE_OPTIMIZE_EXCLUDE_TAGGED = 0x0002,
    KY_NODE_OPTIMIZE_NO_GEOMETRY_COMBINE = 0x0004,
    KY_NODE_OPTIMIZE_INDEX_GEOMETRY = 0x0008,
    KY_NODE_OPTIMIZE_DISPLAY_LISTS = 0x0010,
    KY_NODE_OPTIMIZE_BUFFER_OBJECTS = 0x0020,
    KY_NODE_OPTIMIZE_REMOVE_DB_INFO = 0x0040,
    /// An excluded node is returned untouched, its subtree included.
    KY_NODE_OPTIMIZE_SKIP_EXCLUDED = 0x0080,
    KY_NODE_OPTIMIZE_NO_PROGRESS = 0x0100,
    /// No node data update, no boundary marking, no combine-radius test.
    KY_NODE_OPTIMIZE_NO_BOUNDARY_UPDATE = 0x0200,
    KY_NODE_OPTIMIZE_NO_TRANSFORM_PUSH = 0x0400,
    /// Only adjacent sibling geometries are combined.
    KY_NODE_OPTIMIZE_KEEP_ORDER = 0x0800,
    KY_NODE_OPTIMIZE_NO_GEOMETRY_OPTIMIZE = 0x1000,
    /// Every visited node that is not a compile candidate loses its name.
    KY_NODE_OPTIMIZE_CLEAR_NAMES = 0x2000,
};

/// Rewrites a freshly built scene subtree so that it renders with fewer
/// nodes, state changes and geometries: shares equal states, hoists states
/// into groups, regroups large groups by state, drops empty groups and plain
/// nodes, folds transforms into geometry, flattens switches, merges sibling
/// groups, combines sibling geometries and wraps named subtrees into compile
/// groups. The level chooses what runs (0: everything).
///
/// The exclusions apply to one optimize call; the shared states, compile
/// candidates and limits stay until changed, so one optimizer shares states
/// across every subtree it sees until clearStateOptims. Excluded nodes and
/// both state tables are held by reference, so no address in them can be
/// taken over by a new object while they are kept. One thread at a time; the
/// subtree must not be reachable by a traversal meanwhile.
class KYGRAPH_EXPORT kyNodeOptimizer
{
public:
    kyNodeOptimizer();
    virtual ~kyNodeOptimizer();
    kyNodeOptimizer(const kyNodeOptimizer&) = delete;
    kyNodeOptimizer& operator=(const kyNodeOptimizer&) = delete;

    /// The node that replaces node after optimization (node itself, a new
    /// node, or null when the whole subtree optimizes away); the caller puts
    /// it where node was. Ends with one progress report of 100 (unless the
    /// level has KY_NODE_OPTIMIZE_NO_PROGRESS) and drops the exclusions.
    kyNode* optimize(kyNode* node, kyNodeOptimizeLevel level);
    /// Optimizes a node attached in a graph in place: the node leaves its
    /// parents and the result takes its place in each (appended, or at the
    /// node's own index in a parent whose children's order matters, where a
    /// result of null leaves an empty placeholder node). True when the node
    /// went away or was replaced.
    unsigned char subOptimize(kyNode* node, kyNodeOptimizeLevel level);
    /// Gives the node the shared instance of its state's value.
    void optimizeState(kyNode* node);
    void clearStateOptims();

    void exclude(const kyString& name);
    /// Null is ignored.
    void exclude(kyNode* node);
    unsigned char isExcluded(kyNode* node, kyNodeOptimizeLevel level);

    void addCompileCandidate(const kyString& name);
    void removeCompileCandidate(const kyString& name);
    unsigned char isCompileCandidate(const kyString& name);

    /// Reports "Optimizing Scene Graph" when percent differs from the last.
    void reportProgress(unsigned char percent);

    void setMaxCombinations(unsigned int count) { m_maxCombinations = count; }
    unsigned int getMaxCombinations() { return m_maxCombinations; }
    void setMaxCombineRadius(float radius) { m_maxCombineRadius = radius; }
    float getMaxCombineRadius() { return m_maxCombineRadius; }
    void setMaxRecursionDepth(unsigned int depth) { m_maxRecursionDepth = depth; }
    unsigned int getMaxRecursionDepth() const { return m_maxRecursionDepth; }

    /// True when the state exists and draws blended: transparency other than
    /// 1, or blending on without an alpha test that cuts at 0.5 or more (or,
    /// with an explicit action stage, one of the blended stages).
    static bool isTransparentState(const kyState* state);
    /// Marks children whose sphere equals their single parent's.
    static void markSharedBoundaries(kyNode* node);

private:
    /// One counted reference, moved but never copied (a copied reference
    /// pointer may clone what it points to).
    class Hold
    {
    public:
        explicit Hold(kyReference* object = nullptr) : m_object(object)
        {
            if (m_object)
                m_object->ref();
        }
        Hold(Hold&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
        Hold& operator=(Hold&& other) noexcept
        {
            std::swap(m_object, other.m_object);
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold()
        {
            if (m_object)
                m_object->unref();
        }

    private:
        kyReference* m_object;
    };

    kyNode* optimizeNode(kyNode* node, kyNodeOptimizeLevel level, unsigned int depth, bool transparent,
                         float progress, float range);
    kyNode* optimizeGroup(kyGroup* group, kyNodeOptimizeLevel level, unsigned int depth, bool transparent,
                          float progress, float range);
    kyNode* flattenSwitch(kySwitch* node, kyNodeOptimizeLevel level, bool transparent, float progress,
                          float range);
    kyNode* rewriteTransform(kyTransform* transform, kyNodeOptimizeLevel level, unsigned int depth,
                             bool transparent, float progress, float range);
    bool mergeSiblings(kyGroup* group, kyNodeOptimizeLevel level, bool transparent);

    std::vector<kyString> m_excludeNames;
    std::unordered_map<kyNode*, Hold> m_excludedNodes;
    std::unordered_set<std::string> m_compileCandidates;
    unsigned int m_maxRecursionDepth = 3;
    /// Representatives in the order they were entered (the order the search
    /// visits them) and by address.
    std::vector<kyState*> m_representativeOrder;
    std::unordered_map<kyState*, Hold> m_representatives;
    /// Replaced state (held) -> its representative.
    std::unordered_map<kyState*, std::pair<Hold, kyState*>> m_replacedStates;
    unsigned char m_lastProgress = 101;
    float m_maxCombineRadius = 3.4028235e38f;
    unsigned int m_maxCombinations = 0xFFFFFFFFu;
};

/// The optimizer level a load's database flags ask for: indexed geometry,
/// display lists and buffer objects on top of a full optimization.
KYGRAPH_EXPORT kyNodeOptimizeLevel getNodeOptimizerFlagsFromDbFlags(const unsigned long long& flags);

#endif
