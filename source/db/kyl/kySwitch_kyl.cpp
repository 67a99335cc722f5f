/*
 * Reads and writes a switch and its table of mask words. The switch's element holds the settings
 * and table size, while each word is a "switch_mask_value" element that finds its switch by number
 * and fills in one place. Writing therefore numbers the switch before the words, and reading
 * limits both the reserved size and each word's place by the reader's input bound.
 */
#include "kySwitch_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kySwitch.h"

using namespace kyKYLHandlerSupport;

kyParseResult kySwitch_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kySwitch* node = hold<kySwitch>(object);
    if (sax.hasCurrentAttribute("switch_value"))
        node->setSwitchVal(number(sax, "switch_value"));
    if (sax.hasCurrentAttribute("name_activation"))
        node->useNameActivation(yesNo(sax, "name_activation"));
    if (sax.hasCurrentAttribute("bit_activation"))
        node->useBitActivation(yesNo(sax, "bit_activation"));
    if (sax.hasCurrentAttribute("mask_values"))
        node->useMaskValues(yesNo(sax, "mask_values"));
    // The word count must be set before the row count, because the limit on the rows is worked out
    // from it.
    if (sax.hasCurrentAttribute("mask_word_count"))
        node->setMaskWordCount(number(sax, "mask_word_count"));
    if (sax.hasCurrentAttribute("mask_value_count")) {
        // The count only reserves the table: a document reserves at most
        // as many words as it has bytes (each word is an element of its own).
        unsigned long long rows = number(sax, "mask_value_count");
        const unsigned long long words = node->getMaskWordCount();
        // With 4 words per row and a bound of 1000, 500 rows would need 2000 words and are cut to
        // 250. Testing words first keeps the division from dividing by zero. The product is taken
        // in 64 bits.
        if (words && rows * words > reader->getInputBound())
            rows = reader->getInputBound() / words;
        node->setMaskValueCount(static_cast<unsigned int>(rows));
    }
    return reader->readNodeData("kyGroup", object);
}

void kySwitch_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kySwitch* node = as<kySwitch>(object);
    if (!writer || !node)
        return;
    sax.writeAttribute("switch_value", kyKYLWriter::number(node->getSwitchVal()));
    if (node->useNameActivation())
        sax.writeAttribute("name_activation", "yes");
    if (node->useBitActivation())
        sax.writeAttribute("bit_activation", "yes");
    if (node->useMaskValues())
        sax.writeAttribute("mask_values", "yes");
    const unsigned int words = node->getMaskWordCount();
    const unsigned int rows = node->getMaskValueCount();
    if (words)
        sax.writeAttribute("mask_word_count", kyKYLWriter::number(words));
    if (rows)
        sax.writeAttribute("mask_value_count", kyKYLWriter::number(rows));
    // The mask rows name the switch by its number.
    if (node->useNameActivation() || rows)
        writer->enterLinkNumber(node);
    else
        writer->numberIfUserData(node);
    sax.writeCustomData("kyNode", node, false);
    const kyString id = kyKYLWriter::number(writer->getLinkNumber(node));
    // Every word is written, zeros included, row by row. Here "switch_value" is the row and
    // "word_offset" the word within it, the same pair the reader uses to place the value.
    for (unsigned int row = 0; row < rows; ++row) {
        for (unsigned int word = 0; word < words; ++word) {
            sax.writeElementStart("switch_mask_value");
            sax.writeAttribute("switch", id);
            sax.writeAttribute("mask_value", kyKYLWriter::number(node->getMaskValue(row, word)));
            sax.writeAttribute("switch_value", kyKYLWriter::number(row));
            sax.writeAttribute("word_offset", kyKYLWriter::number(word));
            sax.writeElementEnd();
        }
    }
    writer->numberIfUserData(node);
    sax.writeCustomData("kyGroup", node, false);
}

kyParseResult switch_mask_value_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // Without "switch" the word goes to whatever object was passed in.
    if (sax.hasCurrentAttribute("switch")) {
        const unsigned int id = number(sax, "switch");
        kyReference* found = reader->getReference(id);
        if (!found) {
            reader->setError("Missing reference in switch_mask_value switch='%d'", static_cast<int>(id));
            return KY_PARSE_ERROR;
        }
        object = found;
    }
    kySwitch* node = as<kySwitch>(object.get());
    // An object that is not a switch is no error; the word is dropped and parsing goes on.
    if (!node)
        return KY_PARSE_OK;
    const unsigned int row = number(sax, "switch_value");
    const unsigned int word = number(sax, "word_offset");
    // The table grows to the word's place: a place beyond anything the
    // document could fill is refused rather than allocated.
    const unsigned long long at = static_cast<unsigned long long>(row) * node->getMaskWordCount() + word;
    if (at >= reader->getInputBound()) {
        reader->setError("Mask value row %d word %d out of range in switch_mask_value", static_cast<int>(row),
                         static_cast<int>(word));
        return KY_PARSE_ERROR;
    }
    node->setMaskValue(row, number(sax, "mask_value"), word);
    return KY_PARSE_OK;
}

void switch_mask_value_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the switch's own element.
}
