/*
 * Translates a render state to and from attributes, with small tables mapping blend and alpha-test
 * values to compact codes. Reading first settles which state object is meant, registers it,
 * applies the attributes to it and sets it on the current node last. Writing emits the attributes
 * first and then the textures, materials and programs as child elements that carry the state's
 * number. The mode helpers are paired, so that what one writes the other understands.
 */
#include "kyState_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyGFXProgram.h"
#include "kyMaterial.h"
#include "kyNode.h"
#include "kyState.h"
#include "kyTexture.h"

#include <algorithm>

using namespace kyKYLHandlerSupport;

namespace {

/// The blend factors by code "0" to "10".
constexpr kyStateBlendFactor kylBlendFactors[] = {0x0000, 0x0001, 0x0306, 0x0300, 0x0307, 0x0301,
                                                  0x0302, 0x0303, 0x0304, 0x0305, 0x0308};
/// The alpha-test functions by code "0" to "7".
constexpr kyAlphaFuncFactor kylAlphaFunctions[] = {0x0200, 0x0207, 0x0201, 0x0203, 0x0202, 0x0206, 0x0204, 0x0205};
/// The program slots by their "type" text.
constexpr const char* kylProgramSlots[] = {"vertex", "geometry", "fragment", "software"};

/// The code of value in table, or -1.
template <std::size_t N>
int kylCodeOf(const unsigned int (&table)[N], unsigned int value)
{
    // The code is the position in the table: 0x0303 in the blend table gives 7. Callers leave the
    // attribute out on -1.
    const auto found = std::find(std::begin(table), std::end(table), value);
    return found == std::end(table) ? -1 : static_cast<int>(found - std::begin(table));
}

/// The value of the code an attribute holds; the first entry for other numbers.
template <std::size_t N>
unsigned int kylValueOf(const unsigned int (&table)[N], kyXmlSax& sax, const char* name)
{
    // The number is kept wide and range-checked before it indexes the table. For the alpha
    // functions, code 3 gives 0x0203, while 9 or -1 gives 0x0200.
    const long long code = sax.getCurrentAttribute(name).num();
    return code >= 0 && code < static_cast<long long>(N) ? table[code] : table[0];
}

/// "on" is activation 0, "off" activation 1; other texts change nothing.
void kylReadMode(kyXmlSax& sax, kyState& state, const char* name, unsigned int mode)
{
    // An absent attribute leaves the mode as it was, which matters when the state already existed
    // and is only being amended.
    if (!sax.hasCurrentAttribute(name))
        return;
    const kyString text = sax.getCurrentAttribute(name);
    if (text == "on")
        state.setMode(mode, KY_STATE_ON);
    else if (text == "off")
        state.setMode(mode, KY_STATE_OFF);
}

/// An override knows only "on".
void kylReadOverride(kyXmlSax& sax, kyState& state, const char* name, unsigned int mode)
{
    if (sax.hasCurrentAttribute(name) && sax.getCurrentAttribute(name) == "on")
        state.setOverride(mode, KY_STATE_ON);
}

/// "on" or "off" for activations 0 and 1; nothing for the inherited one.
void kylWriteMode(kyXmlSax& sax, const kyState& state, const char* name, unsigned int mode)
{
    const kyStateModeActivation activation = state.getMode(mode);
    if (activation == KY_STATE_ON)
        sax.writeAttribute(name, "on");
    else if (activation == KY_STATE_OFF)
        sax.writeAttribute(name, "off");
}

void kylWriteOverride(kyXmlSax& sax, const kyState& state, const char* name, unsigned int mode)
{
    // Other activations are left out, since the reader acts on nothing but "on".
    if (state.getOverrideMode(mode) == KY_STATE_ON)
        sax.writeAttribute(name, "on");
}

/// The activation attribute of a mode with companions: true when the
/// companions are to be written ("on").
bool kylWriteModeWithValues(kyXmlSax& sax, const kyState& state, const char* name, unsigned int mode)
{
    // "off" is still written here, but then the result is false and the companion values are
    // skipped.
    kylWriteMode(sax, state, name, mode);
    return state.getMode(mode) == KY_STATE_ON;
}

void kylWritePolygonFace(kyXmlSax& sax, const char* name, kyPolygonModeType mode)
{
    // The limit matches the reader, which ignores values outside 0 to 3. A face left out here
    // keeps the mode the state already has on reading.
    if (mode <= 3)
        sax.writeAttribute(name, kyKYLWriter::number(mode));
}

} // namespace

kyParseResult kyState_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // This runs before the fallback below, because a state named by "ref" takes precedence over
    // the node's own.
    if (!takeReference(*reader, sax, "kyState", object))
        return KY_PARSE_ERROR;
    kyNode* node = reader->getCurrentNode().get();
    // Anything in object that is not a state is replaced. A state taken from the node is changed
    // in place, so whatever the attributes do not mention survives.
    if (!as<kyState>(object.get())) {
        if (node && node->getState())
            object = node->getState();
        else
            object = new kyState();
    }
    // The cast holds because object is either already a state or was just given one. The reference
    // stays valid as long as object keeps the state alive.
    kyState& state = *static_cast<kyState*>(object.get());
    // Registration waits until the final object is known, so that the id stands for the state that
    // is really used.
    if (!registerId(*reader, sax, &state))
        return KY_PARSE_ERROR;

    kylReadMode(sax, state, "texture_mode", KY_STATE_TEXTURE);
    kylReadOverride(sax, state, "texture_override", KY_STATE_TEXTURE);
    kylReadMode(sax, state, "material_mode", KY_STATE_MATERIAL);
    kylReadOverride(sax, state, "material_override", KY_STATE_MATERIAL);
    kylReadMode(sax, state, "gfx_program_mode", KY_STATE_GFX_PROGRAM);
    kylReadOverride(sax, state, "gfx_program_override", KY_STATE_GFX_PROGRAM);
    // The factors are read only together with "blend_mode", but they are set whatever its text is,
    // even for "off".
    if (sax.hasCurrentAttribute("blend_mode")) {
        kylReadMode(sax, state, "blend_mode", KY_STATE_BLENDING);
        state.setBlendFunction(kylValueOf(kylBlendFactors, sax, "blend_src"),
                               kylValueOf(kylBlendFactors, sax, "blend_dst"));
    }
    if (sax.hasCurrentAttribute("alpha_func")) {
        kylReadMode(sax, state, "alpha_func", KY_STATE_ALPHA_FUNC);
        // A reference of 1.5 becomes 1, and -0.2 becomes 0.
        const float reference = std::clamp(real(sax, "alpha_ref"), 0.0f, 1.0f);
        state.setAlphaFunc(kylValueOf(kylAlphaFunctions, sax, "alpha_factor"), reference);
    }
    if (sax.hasCurrentAttribute("action_stage")) {
        kylReadMode(sax, state, "action_stage", KY_STATE_ACTION_STAGE);
        state.setActionStage(static_cast<kyActionStage>(sax.getCurrentAttribute("stage").num()));
    }
    // The load flags put every state of the stream into one stage.
    const unsigned long long flags = loadFlags(sax);
    // If several flags are set, 11 wins over 12 and 12 over 13. Zero can mean "no flag" because it
    // is not one of the forced stages.
    const int forcedStage = (flags & FLAG_ACTION_STAGE_11)   ? 11
                            : (flags & FLAG_ACTION_STAGE_12) ? 12
                            : (flags & FLAG_ACTION_STAGE_13) ? 13
                                                              : 0;
    // This has to follow the "action_stage" attributes, since the later call is the one that
    // replaces the stage.
    if (forcedStage) {
        state.setMode(KY_STATE_ACTION_STAGE, KY_STATE_ON);
        state.setActionStage(forcedStage);
    }
    if (sax.hasCurrentAttribute("polygon_mode")) {
        kylReadMode(sax, state, "polygon_mode", KY_STATE_POLYGON_MODE);
        const long long front = sax.getCurrentAttribute("front").num();
        const long long back = sax.getCurrentAttribute("back").num();
        // Each face is checked before the cast and on its own, so a bad "front" does not stop a
        // good "back".
        if (front >= 0 && front <= 3)
            state.setFrontPolygonMode(static_cast<kyPolygonModeType>(front));
        if (back >= 0 && back <= 3)
            state.setBackPolygonMode(static_cast<kyPolygonModeType>(back));
    }
    if (sax.hasCurrentAttribute("texture_units")) {
        const unsigned int units = number(sax, "texture_units");
        // The count is checked before it reaches the state. On this error the attributes above
        // have already been applied, but the node has not been given the state by this call.
        if (units > MAX_TEXTURE_UNITS) {
            reader->setError("Texture units %d out of range in kyState", static_cast<int>(units));
            return KY_PARSE_ERROR;
        }
        state.setNumberOfTextures(units);
    }
    if (sax.hasCurrentAttribute("state_id"))
        state.registerStateID(number(sax, "state_id"), 0);
    if (sax.hasCurrentAttribute("separate_front_and_back"))
        state.setSeparateFrontAndBackRender(yesNo(sax, "separate_front_and_back") ? 1 : 0);
    // There may be no current node; the state is then still configured and left in object.
    if (node)
        node->setState(&state);
    // The result is the same as for a sax that is no KYL reader, although the attributes have been
    // applied. It does not mean that nothing was read.
    return KY_PARSE_NO_MATCH;
}

void kyState_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    kyState* state = as<kyState>(object);
    if (!writer || !state)
        return;
    // A link number of 0 stands for no number, and the element then gets no "id".
    const unsigned int link = writer->getLinkNumber(state);
    if (link)
        sax.writeAttribute("id", kyKYLWriter::number(link));
    kylWriteMode(sax, *state, "texture_mode", KY_STATE_TEXTURE);
    kylWriteOverride(sax, *state, "texture_override", KY_STATE_TEXTURE);
    // The count is written even if some units are empty, so that reading restores the full number
    // of units. It also bounds the texture loop below.
    const unsigned int units = state->getNumberOfTextures();
    if (units > 0)
        sax.writeAttribute("texture_units", kyKYLWriter::number(units));
    kylWriteMode(sax, *state, "material_mode", KY_STATE_MATERIAL);
    kylWriteOverride(sax, *state, "material_override", KY_STATE_MATERIAL);
    kylWriteMode(sax, *state, "gfx_program_mode", KY_STATE_GFX_PROGRAM);
    kylWriteOverride(sax, *state, "gfx_program_override", KY_STATE_GFX_PROGRAM);
    if (kylWriteModeWithValues(sax, *state, "blend_mode", KY_STATE_BLENDING)) {
        kyStateBlendFactor source = 0, destination = 0;
        state->getBlendFunction(source, destination);
        // A factor missing from the table has no code, so its attribute is omitted rather than
        // written as -1.
        if (const int code = kylCodeOf(kylBlendFactors, source); code >= 0)
            sax.writeAttribute("blend_src", kyKYLWriter::number(code));
        if (const int code = kylCodeOf(kylBlendFactors, destination); code >= 0)
            sax.writeAttribute("blend_dst", kyKYLWriter::number(code));
    }
    if (kylWriteModeWithValues(sax, *state, "alpha_func", KY_STATE_ALPHA_FUNC)) {
        kyAlphaFuncFactor function = 0;
        float reference = 0;
        state->getAlphaFunc(function, reference);
        sax.writeAttribute("alpha_ref", kyKYLWriter::number(reference));
        if (const int code = kylCodeOf(kylAlphaFunctions, function); code >= 0)
            sax.writeAttribute("alpha_factor", kyKYLWriter::number(code));
    }
    if (kylWriteModeWithValues(sax, *state, "action_stage", KY_STATE_ACTION_STAGE))
        sax.writeAttribute("stage", kyKYLWriter::number(state->getActionStage()));
    if (kylWriteModeWithValues(sax, *state, "polygon_mode", KY_STATE_POLYGON_MODE)) {
        kylWritePolygonFace(sax, "front", state->getFrontPolygonMode());
        kylWritePolygonFace(sax, "back", state->getBackPolygonMode());
    }
    unsigned int stateID = 0;
    // The return value tells whether there is an id, so an id of 0 is written as well.
    if (state->getStateID(stateID))
        sax.writeAttribute("state_id", kyKYLWriter::number(stateID));
    if (state->getSeparateFrontAndBackRender())
        sax.writeAttribute("separate_front_and_back", "yes");

    // Child elements start below, so every attribute of the state must be written by now. Each
    // child names this number in "state", next to the place it takes.
    const kyString owner = kyKYLWriter::number(writer->getLinkNumber(state));
    // Empty units are skipped and the unit number is kept: textures in units 0 and 2 are written
    // as "unit" 0 and 2, not 0 and 1.
    for (unsigned int unit = 0; unit < units; ++unit)
        if (const kyTexture* texture = state->getTexture(unit))
            writeShared(sax, texture, {{"unit", kyKYLWriter::number(unit)}, {"state", owner}});
    if (const kyMaterial* front = state->getMaterial())
        writeShared(sax, front, {{"type", "front"}, {"state", owner}});
    if (const kyMaterial* back = state->getBackMaterial())
        writeShared(sax, back, {{"type", "back"}, {"state", owner}});
    // The slot number serves as program type and as index into kylProgramSlots, so the order and
    // length of that table must agree with the enumeration and this loop.
    for (unsigned int slot = 0; slot < 4; ++slot)
        if (const kyGFXProgram* program = state->getGFXProgram(static_cast<kyGFXProgramType>(slot)))
            writeShared(sax, program, {{"type", kylProgramSlots[slot]}, {"state", owner}});
}
