#include "kyRoi_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyRoi.h"
#include "kyRoiNode.h"

#include <charconv>
#include <string>

using namespace kyKYLHandlerSupport;

namespace {

/// One component in the shortest text that reads back as the same double.
void kylRoiComponent(std::string& text, double value)
{
    char digits[32];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, end.ptr);
}

/// A position written with every digit a double holds ("{x,y,z}"): the
/// formatter's "%lf" keeps only 15 significant digits, which moves
/// geocentric positions by micrometres on every save.
kyString kylRoiPosition(const kyVec3_<double>& p)
{
    std::string text = "{";
    kylRoiComponent(text, p.x);
    text += ',';
    kylRoiComponent(text, p.y);
    text += ',';
    kylRoiComponent(text, p.z);
    text += '}';
    return kyString(text.c_str());
}

/// An attribute's real number in double precision; 0 when absent.
double kylRoiReal(kyXmlSax& sax, const char* name)
{
    return sax.getCurrentAttribute(name).real('.');
}

} // namespace

kyParseResult kyRoi_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyRoi* roi = hold<kyRoi>(object);
    if (!sax.hasCurrentAttribute("position") ||
        reader->parseDoubleXYZ(sax.getCurrentAttribute("position")) != KY_PARSE_OK) {
        reader->setError("Failed to parse 'position' in kyRoi");
        return KY_PARSE_ERROR;
    }
    roi->setPosition(reader->getCurrentDoubleXYZ());
    roi->setUseOnlyRoiNodes(yesNo(sax, "use_only_roinodes") ? 1 : 0);
    roi->setRadius(kylRoiReal(sax, "radius"));
    return reader->readNodeData("kyGroup", object);
}

void kyRoi_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyRoi* roi = as<kyRoi>(object);
    if (!writer || !roi)
        return;
    sax.writeAttribute("position", kylRoiPosition(roi->getPosition()));
    sax.writeAttribute("use_only_roinodes", roi->getUseOnlyRoiNodes() ? "yes" : "no");
    // The reader takes the radius: without it a saved region of interest
    // reloads with radius 0.
    sax.writeAttribute("radius", kyKYLWriter::number(roi->getRadius()));
    writer->numberIfUserData(roi);
    sax.writeCustomData("kyNode", roi, false);
    sax.writeCustomData("kyGroup", roi, false);
    // The regions waiting in the index are part of the set too: written
    // after the active ones, they are read back as children and the first
    // check puts those away from the eye back into the index.
    for (const kyRefPointer<kyRoiNode>& region : roi->getInactiveRoiNodes())
        writer->writeNodeData("kyRoiNode", region.get(), true, false, false);
}

kyParseResult kyRoiNode_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyRoiNode* node = hold<kyRoiNode>(object);
    if (!sax.hasCurrentAttribute("position") ||
        reader->parseDoubleXYZ(sax.getCurrentAttribute("position")) != KY_PARSE_OK) {
        reader->setError("Failed to parse 'position' in kyRoiNode");
        return KY_PARSE_ERROR;
    }
    node->setPosition(reader->getCurrentDoubleXYZ());
    node->setOrigoAtRoiNodePosition(yesNo(sax, "origo") ? 1 : 0);
    node->setLoadDistance(kylRoiReal(sax, "load_distance"));
    if (sax.hasCurrentAttribute("purge_distance"))
        node->setPurgeDistance(kylRoiReal(sax, "purge_distance"));
    node->setCullRadius(real(sax, "cull_radius"));
    node->setRoiTranslation(yesNo(sax, "roi_translation") ? 1 : 0);
    return reader->readNodeData("kyGroup", object);
}

void kyRoiNode_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyRoiNode* node = as<kyRoiNode>(object);
    if (!writer || !node)
        return;
    sax.writeAttribute("position", kylRoiPosition(node->getPosition()));
    sax.writeAttribute("origo", node->getOrigoAtRoiNodePosition() ? "yes" : "no");
    sax.writeAttribute("load_distance", kyKYLWriter::number(node->getLoadDistance()));
    sax.writeAttribute("purge_distance", kyKYLWriter::number(node->getPurgeDistance()));
    sax.writeAttribute("cull_radius", kyKYLWriter::number(node->getCullRadius()));
    sax.writeAttribute("roi_translation", node->getRoiTranslation() ? "yes" : "no");
    writer->numberIfUserData(node);
    sax.writeCustomData("kyNode", node, false);
    sax.writeCustomData("kyGroup", node, false);
}
