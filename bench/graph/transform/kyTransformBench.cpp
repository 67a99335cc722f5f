// Transforms against the same work on GLM matrices: the composition of the
// components, and transform traversals of a deep chain and of a wide tree
// (push, multiply, record under the next index, pop) against a plain walk
// over GLM nodes with a vector stack.
#include "kyContext.h"
#include "kyRefPointer.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <benchmark/benchmark.h>

#define GLM_FORCE_RADIANS
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#undef GLM_FORCE_RADIANS

#include <memory>
#include <vector>

namespace {

// Times composing and traversing kyTransform objects against GLM code that builds the same shapes.
// The two traversal functions build their tree before the timer, reset the walk's state on each
// pass and then visit the whole tree; a flag chooses between chain and wide tree. This action
// answers yes only to transform traversal and declines node actions, which keeps rendering and
// intersection out of the measurement. GlmWalk plays the part of action and context together on
// the GLM side.
class TransformBenchAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
    bool useNodeActions() override { return false; }
};

void BM_kyTransform_Compose(benchmark::State& state)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    t->setOrigin(1, 2, 3, false);
    t->setTranslation(4, 5, 6);
    t->setScale(2, 3, 4);
    float angle = 0.0f;
    for (auto _ : state) {
        // A new angle on each pass gives the transform a changed rotation to compose.
        angle += 0.5f;
        t->setHPR(angle, 10.0f, 20.0f);
        benchmark::DoNotOptimize(t->getTransform().data());
    }
}
BENCHMARK(BM_kyTransform_Compose);

void BM_glmTransform_Compose(benchmark::State& state)
{
    const glm::vec3 origin(1, 2, 3);
    const glm::vec3 translation(4, 5, 6);
    const glm::vec3 scale(2, 3, 4);
    float angle = 0.0f;
    glm::mat4 m(1);
    for (auto _ : state) {
        angle += 0.5f;
        // The rightmost factor acts first: 20 degrees about z, then 10 about x, then the changing
        // angle about y.
        const glm::mat4 r = glm::rotate(glm::mat4(1), glm::radians(angle), glm::vec3(0, 1, 0)) *
                            glm::rotate(glm::mat4(1), glm::radians(10.0f), glm::vec3(1, 0, 0)) *
                            glm::rotate(glm::mat4(1), glm::radians(20.0f), glm::vec3(0, 0, 1));
        // Read from the right: move the origin to zero, scale, rotate, translate, move back. The
        // origin (1, 2, 3) itself becomes zero, then (4, 5, 6), and ends at (5, 7, 9).
        m = glm::translate(glm::mat4(1), origin) * glm::translate(glm::mat4(1), translation) * r *
            glm::scale(glm::mat4(1), scale) * glm::translate(glm::mat4(1), -origin);
        // The max scale, as the transform computes it.
        const glm::vec4 o = m * glm::vec4(0, 0, 0, 1);
        // Subtracting the image of the zero point removes the translation, leaving the length of
        // each transformed axis. Rotation keeps lengths, so scales 2, 3 and 4 give about 4.
        float best = glm::length(glm::vec3(m * glm::vec4(1, 0, 0, 1) - o));
        best = glm::max(best, glm::length(glm::vec3(m * glm::vec4(0, 1, 0, 1) - o)));
        best = glm::max(best, glm::length(glm::vec3(m * glm::vec4(0, 0, 1, 1) - o)));
        benchmark::DoNotOptimize(best);
        benchmark::DoNotOptimize(&m[0][0]);
    }
}
BENCHMARK(BM_glmTransform_Compose);

/// depth 0: a chain of `count` transforms; otherwise a root with `count`
/// transform children. Each transform has a plain leaf.
kyNode* makeKyTree(bool chain, int count)
{
    // The root is returned as a raw pointer, which the caller puts into a kyRefPointer.
    kyTransform* root = new kyTransform;
    root->setTranslation(0, 0, -5);
    kyGroup* parent = root;
    for (int i = 0; i < count; ++i) {
        kyTransform* t = new kyTransform;
        t->setHPR(static_cast<float>(i % 7), 1.0f, 0.0f);
        t->setTranslation(0.1f, 0.0f, 0.0f);
        t->addNode(new kyNode);
        parent->addNode(t);
        // In a chain the next transform hangs below this one; otherwise all of them stay direct
        // children of the root.
        if (chain)
            parent = t;
    }
    return root;
}

// A node owns its children. For a leaf the matrix is not used, since the walk returns before
// reading it.
struct GlmNode
{
    glm::mat4 matrix{1.0f};
    std::vector<std::unique_ptr<GlmNode>> children;
    bool leaf = false;
};

std::unique_ptr<GlmNode> makeGlmTree(bool chain, int count)
{
    auto root = std::make_unique<GlmNode>();
    root->matrix = glm::translate(glm::mat4(1), glm::vec3(0, 0, -5));
    GlmNode* parent = root.get();
    for (int i = 0; i < count; ++i) {
        auto t = std::make_unique<GlmNode>();
        // Heading and pitch match the values in makeKyTree; its zero roll and unset scale need no
        // factor here.
        t->matrix = glm::translate(glm::mat4(1), glm::vec3(0.1f, 0, 0)) *
                    glm::rotate(glm::mat4(1), glm::radians(static_cast<float>(i % 7)), glm::vec3(0, 1, 0)) *
                    glm::rotate(glm::mat4(1), glm::radians(1.0f), glm::vec3(1, 0, 0));
        auto leaf = std::make_unique<GlmNode>();
        leaf->leaf = true;
        t->children.push_back(std::move(leaf));
        // The address is taken before the move empties t. It stays valid because the node itself
        // does not move when the vector of pointers grows.
        GlmNode* next = t.get();
        parent->children.push_back(std::move(t));
        if (chain)
            parent = next;
    }
    return root;
}

struct GlmWalk
{
    glm::mat4 current{1.0f};
    std::vector<glm::mat4> stack;
    std::vector<glm::mat4> recorded;
    unsigned int nextIndex = 1;

    void walk(const GlmNode* node)
    {
        // Leaves neither push a matrix nor take an index.
        if (node->leaf) {
            benchmark::DoNotOptimize(&current[0][0]);
            return;
        }
        stack.push_back(current);
        current = current * node->matrix;
        // Indices are given parent first, starting at 1, so a tree with 10000 child transforms
        // ends at 10001.
        const unsigned int index = nextIndex++;
        // Growing in steps keeps resizes rare: reaching index 2000 enlarges the initial 2000
        // entries to 4000. The vector survives between passes, so only the first pass grows it.
        if (recorded.size() <= index)
            recorded.resize(index + 2000);
        recorded[index] = current;
        for (const auto& child : node->children)
            walk(child.get());
        // Restoring the saved matrix lets the next sibling start from its parent's matrix and
        // leaves the stack as it was found.
        current = stack.back();
        stack.pop_back();
    }
};

void kyTraversalBench(benchmark::State& state, bool chain)
{
    const int count = static_cast<int>(state.range(0));
    kyRefPointer<kyNode> root(makeKyTree(chain, count));
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<TransformBenchAction> action(new TransformBenchAction);
    for (auto _ : state) {
        // Restarting the index before each traversal lets every pass record under the same
        // indices.
        context->resetTraversalIndex(action.get());
        action->traverse(root.get(), context.get());
        benchmark::DoNotOptimize(context->getModelView().data());
    }
    // Items are transforms, the root included and leaves left out: 257 per pass for a chain of
    // 256.
    state.SetItemsProcessed(state.iterations() * (count + 1));
}

void glmTraversalBench(benchmark::State& state, bool chain)
{
    const int count = static_cast<int>(state.range(0));
    std::unique_ptr<GlmNode> root = makeGlmTree(chain, count);
    GlmWalk walk;
    walk.recorded.resize(2000);
    for (auto _ : state) {
        walk.current = glm::mat4(1);
        // The walk restores its matrix by itself but not this counter; left alone, it would rise
        // on each pass and keep enlarging the record.
        walk.nextIndex = 1;
        walk.walk(root.get());
        benchmark::DoNotOptimize(&walk.current[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * (count + 1));
}

void BM_kyTransform_Chain(benchmark::State& state)
{
    kyTraversalBench(state, true);
}
BENCHMARK(BM_kyTransform_Chain)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_glmTransform_Chain(benchmark::State& state)
{
    glmTraversalBench(state, true);
}
BENCHMARK(BM_glmTransform_Chain)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_kyTransform_WideTree(benchmark::State& state)
{
    kyTraversalBench(state, false);
}
// The GLM peer is registered with the same count, so the items per second of both can be compared
// directly.
BENCHMARK(BM_kyTransform_WideTree)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_glmTransform_WideTree(benchmark::State& state)
{
    glmTraversalBench(state, false);
}
BENCHMARK(BM_glmTransform_WideTree)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
