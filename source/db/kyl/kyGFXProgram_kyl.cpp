/*
 * Stores shader programs, their local parameters and their script text as separate elements tied
 * together by a link number. Reading a program registers its id and puts it in a slot of a state;
 * the parameter and source handlers then look it up through their "program" attribute, so the
 * program element has to be read first. Writing runs the same way round: the program opens the
 * nested elements itself and repeats its own link number in each.
 */
#include "kyGFXProgram_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyGFXProgram.h"
#include "kyGFXProgramParameter.h"
#include "kyState.h"

using namespace kyKYLHandlerSupport;

namespace {

// The position of a text is the numeric value of its slot, because kylProgramSlot casts the index
// to kyGFXProgramType. "fragment" is found at index 2 and gives the slot with value 2, so
// reordering the texts would move programs to other slots.
constexpr const char* kylSlotNames[] = {"vertex", "geometry", "fragment", "software"};

/// The program slot of a "type" text: 0 when missing or unknown.
kyGFXProgramType kylProgramSlot(const kyString& text)
{
    for (unsigned int slot = 0; slot < 4; ++slot)
        if (text == kylSlotNames[slot])
            return static_cast<kyGFXProgramType>(slot);
    return KY_GFX_VERTEX_PROGRAM;
}

/// The program an attribute names, or null.
kyGFXProgram* kylNamedProgram(kyKYLReader& reader, kyXmlSax& sax)
{
    // A missing attribute and a number that leads to something other than a program both end in
    // null, which the callers report as one "Missing program" error.
    if (!sax.hasCurrentAttribute("program"))
        return nullptr;
    return as<kyGFXProgram>(reader.getReference(number(sax, "program")));
}

} // namespace

// Settles which program is meant before anything is attached to it: first a reference, then a
// possible built-in. Only the final program becomes the current object, gets the id and enters the
// state's slot.
kyParseResult kyGFXProgram_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (!takeReference(*reader, sax, "kyGFXProgram", object))
        return KY_PARSE_ERROR;
    // The returned pointer is dropped on purpose, since a built-in may still replace the object
    // below.
    hold<kyGFXProgram>(object);
    const kyGFXProgramType slot = kylProgramSlot(sax.getCurrentAttribute("type"));
    if (sax.hasCurrentAttribute("builtin")) {
        const kyString name = sax.getCurrentAttributeDecoded("builtin");
        kyGFXProgram* builtin = kyGFXProgram::getProgram(name, slot);
        if (!builtin) {
            reader->setError("Missing builtin shader '%s'", name);
            return KY_PARSE_ERROR;
        }
        // From here the slot refers to the built-in, so the program pointer must be taken from it
        // after this step and not before.
        object = builtin;
    }
    kyGFXProgram* program = static_cast<kyGFXProgram*>(object.get());
    reader->setCurrentObject(program);
    if (!registerId(*reader, sax, program))
        return KY_PARSE_ERROR;
    if (sax.hasCurrentAttribute("global"))
        program->useGlobalProgramScripts(yesNo(sax, "global"));
    // A state is required even when the program itself was read without trouble, because the
    // program is used through the state's slot.
    kyState* state = ownerState(*reader, sax);
    if (!state) {
        reader->setError("Missing state in kyGFXProgram");
        return KY_PARSE_ERROR;
    }
    state->setGFXProgram(slot, program);
    // Success returns the same value as the wrong-parser case at the top. The nested elements are
    // not read here; their own handlers find the program by its registered id.
    return KY_PARSE_NO_MATCH;
}

void kyGFXProgram_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    kyGFXProgram* program = as<kyGFXProgram>(object);
    if (!writer || !program)
        return;
    // One text serves as the "id" and as the "program" attribute of each nested element, which is
    // what lets the reading side join them again.
    const kyString link = kyKYLWriter::number(writer->getLinkNumber(program));
    sax.writeAttribute("id", link);
    if (!program->getName().isEmpty())
        sax.writeAttribute("name", program->getName());
    // A built-in is fetched by name when read, so its parameters, user data and script are left
    // out.
    if (program->hasAttribute("kyGFXProgram", "Builtin")) {
        sax.writeAttribute("builtin", program->getName());
        return;
    }
    if (program->useGlobalProgramScripts())
        sax.writeAttribute("global", "yes");
    kyListIterator<kyGFXProgramParameter> parameters(program->getLocalParameterList());
    while (const kyGFXProgramParameter* parameter = parameters.iterate()) {
        // The parameter's type name is both the tag and the key that selects the handler for the
        // content, so the two can't differ.
        const kyString element(parameter->getTypeName());
        sax.writeElementStart(element);
        sax.writeAttribute("program", link);
        sax.writeCustomData(element, parameter, false);
        sax.writeElementEnd();
    }
    writeUserDataContainers(sax, program);
    // An empty script gets no "source" element, because reading one without a CDATA section is an
    // error.
    if (!program->getProgramScript().isEmpty()) {
        sax.writeElementStart("source");
        sax.writeAttribute("program", link);
        sax.writeCDATA(program->getProgramScript());
        sax.writeElementEnd();
    }
}

// Finds the owning program first, so a parameter without one fails before any value is parsed. The
// value is then parsed by type and the finished parameter is added to the program.
kyParseResult kyGFXProgramParameter_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyGFXProgram* program = kylNamedProgram(*reader, sax);
    if (!program) {
        reader->setError("Missing program in kyGFXProgramParameter");
        return KY_PARSE_ERROR;
    }
    if (!takeReference(*reader, sax, "kyGFXProgramParameter", object))
        return KY_PARSE_ERROR;
    kyGFXProgramParameter* parameter = hold<kyGFXProgramParameter>(object);
    const kyString type = sax.hasCurrentAttribute("type") ? sax.getCurrentAttribute("type") : kyString("float");
    parameter->m_name = sax.getCurrentAttributeDecoded("name");
    parameter->m_index = number(sax, "pos");
    // Records whether "pos" was given, which keeps position 0 distinct from no position. The
    // writer relies on it to decide whether to emit "pos".
    parameter->m_indexed = sax.hasCurrentAttribute("pos") ? 1 : 0;
    float values[2] = {0.0f, 0.0f};
    unsigned int count = 0;
    kyGFXProgramParameterType valueType;
    if (type == "int" || type == "float") {
        const bool integer = type == "int";
        // An empty element counts as a failed read, since a scalar parameter needs a number.
        const kyParseResult list = sax.isEmptyElement() ? KY_PARSE_NO_MATCH
                                   : integer            ? reader->readIntArray(1)
                                                        : reader->readFloatArray(1);
        if (list != KY_PARSE_OK)
            return KY_PARSE_ERROR;
        count = integer ? reader->getCurrentIntArray().getSize() : reader->getCurrentFloatArray().getSize();
        if (count != 1) {
            reader->setError("Wrong number of arguments in kyGFXProgramParameter");
            return KY_PARSE_ERROR;
        }
        // Both scalar kinds travel in the float array; the flag handed to assign below tells it
        // whether they are integers.
        values[0] = integer ? static_cast<float>(reader->getCurrentIntArray().get(0))
                            : reader->getCurrentFloatArray().get(0);
        valueType = integer ? KY_GFX_PARAMETER_INT : KY_GFX_PARAMETER_FLOAT;
    } else if (type == "vec2" || type == "ivec2") {
        // The two-component values are read back in the form they are written.
        if (sax.isEmptyElement() || reader->readVec2() != KY_PARSE_OK) {
            // A parser error is more precise and is kept. The general text is for cases without
            // one, such as an empty element, where readVec2 never runs.
            if (!reader->hasError())
                reader->setError("Wrong number of arguments in kyGFXProgramParameter");
            return KY_PARSE_ERROR;
        }
        values[0] = reader->getCurrentVec2().x;
        values[1] = reader->getCurrentVec2().y;
        count = 2;
        valueType = type == "vec2" ? KY_GFX_PARAMETER_VEC2 : KY_GFX_PARAMETER_IVEC2;
    } else {
        reader->setError("Wrong type in kyGFXProgramParameter type='%s'", type);
        return KY_PARSE_ERROR;
    }
    parameter->m_type = valueType;
    // A parameter obtained by reference may already have values, so they are dropped before the
    // new ones are assigned.
    parameter->m_values.setSize(0);
    parameter->assign(values, count, kyGFXProgramParameter::isIntegerType(valueType));
    program->addLocalParameter(parameter);
    return KY_PARSE_NO_MATCH;
}

void kyGFXProgramParameter_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    const kyGFXProgramParameter* parameter = as<kyGFXProgramParameter>(object);
    if (!kyKYLWriter::cast(sax) || !parameter)
        return;
    sax.writeAttribute("name", parameter->m_name);
    if (parameter->m_indexed)
        sax.writeAttribute("pos", kyKYLWriter::number(parameter->m_index));
    const kyArray<kyFloatInt>& values = parameter->m_values;
    // Each stored value is either an integer or a float in the same storage, so the parameter type
    // decides which member is read. A missing component counts as 0: a vec2 holding only 2 is
    // written with 0 as its second number.
    auto scalar = [&values, parameter](unsigned int i) {
        if (i >= values.getSize())
            return 0.0;
        return kyGFXProgramParameter::isIntegerType(parameter->m_type) ? static_cast<double>(values.get(i).i)
                                                                        : static_cast<double>(values.get(i).f);
    };
    switch (parameter->m_type) {
    case KY_GFX_PARAMETER_INT:
        sax.writeAttribute("type", "int");
        sax.writeCharData(kyKYLWriter::number(scalar(0)));
        break;
    case KY_GFX_PARAMETER_FLOAT:
        sax.writeAttribute("type", "float");
        sax.writeCharData(kyKYLWriter::number(scalar(0)));
        break;
    case KY_GFX_PARAMETER_VEC2:
    case KY_GFX_PARAMETER_IVEC2:
        sax.writeAttribute("type", parameter->m_type == KY_GFX_PARAMETER_VEC2 ? "vec2" : "ivec2");
        // Integer pairs use the same float format as "vec2", and reading takes both back through
        // readVec2.
        sax.writeCharData(kyString::formatString("{%f,%f}", scalar(0), scalar(1)));
        break;
    default:
        break;
    }
}

kyParseResult source_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& /*object*/)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyGFXProgram* program = kylNamedProgram(*reader, sax);
    if (!program) {
        reader->setError("Missing program in source");
        return KY_PARSE_ERROR;
    }
    // White space, then "<![CDATA[" must follow.
    static const char kCDataStart[] = "<![CDATA[";
    bool found = !sax.isEmptyElement();
    if (found) {
        sax.skipAllWS();
        unsigned int read = 0;
        bool matches = true;
        // The counter also covers a token that fails to match, so it equals the number of tokens
        // taken. For "<![CDATA[" it ends at 9 with a match; for "abc" it stops at 1 without one.
        while (matches && read < 9 && sax.hasData())
            matches = sax.getNextToken(0) == static_cast<unsigned char>(kCDataStart[read++]);
        found = matches && read == 9;
        // The tokens go back in either case, so that readTextContents sees the section from its
        // opening marker.
        if (read)
            sax.pushBackTokens(read);
    }
    kyString script;
    if (found && sax.readTextContents(script, found) == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (!found) {
        reader->setError("Missing source CDATA section");
        return KY_PARSE_ERROR;
    }
    program->setProgramScript(script);
    return KY_PARSE_NO_MATCH;
}

void source_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
}
