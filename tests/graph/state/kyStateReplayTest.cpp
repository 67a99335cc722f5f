#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyMaterial.h"
#include "kyRefPointer.h"
#include "kyState.h"

#include "kyGraphicsRecorder.h"
#include "kyMesaGraphicsEngine.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

/// A pool of random states (blending, alpha test, line stipple, polygon
/// offset and modes, materials of distinct shininess, transparency), made
/// from one seed; and a context whose pass records them in random order.
class kyStateReplayScene
{
public:
    explicit kyStateReplayScene(unsigned int seed) : m_random(seed)
    {
        for (int i = 0; i < 3; ++i) {
            kyRefPointer<kyMaterial> material = new kyMaterial();
            material->setShininess(10.0f + 20.0f * static_cast<float>(i));
            material->setDiffuse(0.2f * static_cast<float>(i), 0.5f, 0.7f, 0.9f);
            m_materials.push_back(material);
        }
        static const unsigned int kModes[] = {KY_STATE_BLENDING, KY_STATE_ALPHA_FUNC, KY_STATE_LINE_STIPPLE,
                                              KY_STATE_POLYGON_OFFSET, KY_STATE_POLYGON_MODE, KY_STATE_MATERIAL};
        static const unsigned int kOffsets[] = {0x8037, 0x2A01, 0x2A02};
        for (int i = 0; i < 16; ++i) {
            kyRefPointer<kyState> state = new kyState();
            for (unsigned int mode : kModes)
                if (pick(2))
                    state->setMode(mode, KY_STATE_ON);
            state->setBlendFunction(pick(2) ? 0x302 : 1, pick(2) ? 0x303 : 1);
            state->setAlphaFunc(pick(2) ? 0x204 : 0x201, 0.1f * static_cast<float>(pick(10)));
            state->setLineStipple(static_cast<unsigned short>(0x0F0F << pick(4)));
            state->setStippleFactor(1 + static_cast<int>(pick(3)));
            state->setPolygonOffset(kOffsets[pick(3)], static_cast<float>(pick(3)), static_cast<float>(pick(4)));
            state->setFrontPolygonMode(pick(4));
            state->setBackPolygonMode(pick(4));
            state->setMaterial(m_materials[pick(3)].get());
            if (pick(2))
                state->setBackMaterial(m_materials[pick(3)].get());
            if (pick(3) == 0)
                state->setTransparency(0.5f, 1);
            m_states.push_back(state);
        }
    }

    unsigned int pick(unsigned int n) { return static_cast<unsigned int>(m_random() % n); }

    /// A pass: reset, then count states recorded in random order (a state
    /// twice in a row records once). Returns the recorded count.
    unsigned int record(kyContext* context, unsigned int count)
    {
        kyState::resetIndex(context);
        for (unsigned int i = 0; i < count; ++i) {
            kyState::setCurrentState(context, nullptr);
            kyState::setCurrentState(context, m_states[pick(static_cast<unsigned int>(m_states.size()))].get());
            kyState::activateCurrentState(context);
        }
        return static_cast<unsigned int>(context->getStateIndex());
    }

    std::mt19937 m_random;
    std::vector<kyRefPointer<kyMaterial>> m_materials;
    std::vector<kyRefPointer<kyState>> m_states;
};

// --- On Mesa ----------------------------------------------------------------

class kyStateReplayOnMesa : public kyTestSupport::MesaEngineTest
{
protected:
    /// What the driver holds of the settings the activation sends.
    std::string snapshot()
    {
        typedef unsigned char (*IsEnabled)(unsigned int);
        typedef void (*GetIntegerv)(unsigned int, int*);
        typedef void (*GetFloatv)(unsigned int, float*);
        typedef void (*GetMaterialfv)(unsigned int, unsigned int, float*);
        const auto isEnabled = gl<IsEnabled>("glIsEnabled");
        const auto getInteger = gl<GetIntegerv>("glGetIntegerv");
        const auto getFloat = gl<GetFloatv>("glGetFloatv");
        const auto getMaterial = gl<GetMaterialfv>("glGetMaterialfv");
        std::ostringstream out;
        const auto integers = [&](const char* name, unsigned int pname, int n) {
            int v[4] = {0, 0, 0, 0};
            getInteger(pname, v);
            out << name << ":";
            for (int i = 0; i < n; ++i)
                out << v[i] << ",";
            out << " ";
        };
        const auto floats = [&](const char* name, unsigned int pname) {
            float v = 0;
            getFloat(pname, &v);
            out << name << ":" << v << " ";
        };
        if (isEnabled(0x0BE2)) {
            out << "blend ";
            integers("src", 0x0BE1, 1);
            integers("dst", 0x0BE0, 1);
        }
        if (isEnabled(0x0BC0)) {
            out << "alpha ";
            integers("func", 0x0BC1, 1);
            floats("ref", 0x0BC2);
        }
        if (isEnabled(0x0B24)) {
            out << "stipple ";
            integers("pattern", 0x0B25, 1);
            integers("repeat", 0x0B26, 1);
        }
        bool offset = false;
        for (unsigned int kind : {0x8037u, 0x2A01u, 0x2A02u})
            if (isEnabled(kind)) {
                out << "offset " << kind << " ";
                offset = true;
            }
        if (offset) {
            floats("factor", 0x8038);
            floats("units", 0x2A00);
        }
        // The mode of a culled face is never seen: it is left out.
        int modes[2] = {0, 0};
        getInteger(0x0B40, modes);
        int cull = 0;
        if (isEnabled(0x0B44))
            getInteger(0x0B45, &cull);
        out << "polygon:" << (cull == 0x0404 || cull == 0x0408 ? 0 : modes[0]) << ","
            << (cull == 0x0405 || cull == 0x0408 ? 0 : modes[1]) << " cull:" << cull << " ";
        for (unsigned int face : {0x0404u, 0x0405u}) {
            float v[4] = {0, 0, 0, 0};
            getMaterial(face, 0x1201, v);
            float shininess = 0;
            getMaterial(face, 0x1601, &shininess);
            out << "material " << face << ":" << v[0] << "," << v[3] << "," << shininess << " ";
        }
        return out.str();
    }
};

TEST_F(kyStateReplayOnMesa, ReplayByIndexLeavesWhatAFullApplicationLeaves)
{
    kyStateReplayScene scene(43);
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyContext> fresh = new kyContext();
    typedef void (*PushAttrib)(unsigned int);
    typedef void (*PopAttrib)();
    const auto pushAttrib = gl<PushAttrib>("glPushAttrib");
    const auto popAttrib = gl<PopAttrib>("glPopAttrib");
    for (int pass = 0; pass < 4; ++pass) {
        const unsigned int recorded = scene.record(context.get(), 60);
        ASSERT_GT(recorded, 10u);
        for (int step = 0; step < 150; ++step) {
            const unsigned int n = 1 + scene.pick(recorded);
            kyStateAttribute::activateIndex(context.get(), n);
            const std::string replayed = snapshot();
            // The same set applied in full by a context that knows nothing;
            // the driver's state is saved around it, so that the replaying
            // context continues from what it sent.
            pushAttrib(0x000FFFFFu);
            kyStateAttribute::invalidateActiveState(fresh.get());
            kyStateAttribute copy;
            copy.copyAll(context->getStateAttributes()[n]);
            copy.activate(fresh.get(), 0);
            const std::string full = snapshot();
            popAttrib();
            ASSERT_EQ(replayed, full) << "pass " << pass << " step " << step << " index " << n;
        }
    }
}

// --- On the recording layer --------------------------------------------------

/// What the recorded calls say the library holds: the enables and the
/// material (by shininess and transparency) of each face. A call that sets
/// what is known to be in force is a repeat. (Polygon modes and the cull
/// face are values the activation sends with the enables.)
class kyStateReplayModel
{
public:
    void forget() { m_known.clear(); }
    /// Reads a call; returns it when it repeats what is in force.
    std::string take(const std::string& call, float transparency)
    {
        const auto argument = [&](int index) {
            std::size_t start = call.find('(') + 1;
            for (int i = 0; i < index; ++i)
                start = call.find(',', start) + 1;
            const std::size_t end = call.find_first_of(",)", start);
            return call.substr(start, end - start);
        };
        const std::string name = call.substr(0, call.find('('));
        std::vector<std::string> keys;
        std::string value;
        if (name == "Enable" || name == "Disable") {
            if (argument(0) == "0xb57")
                return std::string(); // colour material, part of each material sent
            keys = {"cap" + argument(0)};
            value = name;
        } else if (name == "Materialf") {
            keys = faceKeys("material", argument(0));
            value = argument(2) + "/" + std::to_string(transparency);
        } else {
            return std::string();
        }
        bool repeat = true;
        for (const std::string& key : keys) {
            auto found = m_known.find(key);
            if (found == m_known.end() || found->second != value)
                repeat = false;
            m_known[key] = value;
        }
        return repeat ? call : std::string();
    }

private:
    static std::vector<std::string> faceKeys(const std::string& what, const std::string& face)
    {
        if (face == "0x408")
            return {what + "front", what + "back"};
        return {what + (face == "0x404" ? "front" : "back")};
    }
    std::map<std::string, std::string> m_known;
};

TEST(kyStateReplay, ReplaySendsNothingThatIsInForce)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyStateReplayScene scene(4343);
    kyRefPointer<kyContext> context = new kyContext();
    kyStateReplayModel model;
    for (int pass = 0; pass < 5; ++pass) {
        const unsigned int recorded = scene.record(context.get(), 80);
        // The pass start invalidated: what it sent is known, the rest is not.
        model.forget();
        for (const std::string& call : recorder.calls())
            model.take(call, 1.0f);
        recorder.clear();
        for (int step = 0; step < 300; ++step) {
            const unsigned int n = 1 + scene.pick(recorded);
            const kyStateAttribute& set = context->getStateAttributes()[n];
            kyStateAttribute::activateIndex(context.get(), n);
            const float transparency = set.m_transparent ? set.m_transparency : 1.0f;
            for (const std::string& call : recorder.calls())
                EXPECT_EQ(model.take(call, transparency), "") << "pass " << pass << " step " << step;
            recorder.clear();
            // A run of drawables with this set: nothing after the first.
            for (int again = 0; again < 3; ++again)
                EXPECT_FALSE(kyStateAttribute::activateIndex(context.get(), n));
            EXPECT_TRUE(recorder.calls().empty());
        }
    }
}

} // namespace
