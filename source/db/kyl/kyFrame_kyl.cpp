/*
 * Carries the playback settings of a kyFrame between the object and XML attributes, and leaves the
 * node and group data to shared code. Durations take one of two forms, picked by the uniform flag
 * when writing: a single attribute, or a count plus a comma-separated text. That text comes later
 * than the attributes, so reading only tells the reader which frame waits for it and how many
 * values to expect.
 */
#include "kyFrame_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyFrame.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyFrame_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyFrame* frame = hold<kyFrame>(object);
    // Each setter runs only when its attribute is present, so an element with just "frames" leaves
    // the other settings of the frame untouched.
    if (sax.hasCurrentAttribute("frames"))
        frame->setNumberOfFrames(number(sax, "frames"));
    if (sax.hasCurrentAttribute("speed_factor"))
        frame->setSpeedFactor(real(sax, "speed_factor"));
    if (sax.hasCurrentAttribute("start_frame"))
        frame->setStartFrame(number(sax, "start_frame"));
    if (sax.hasCurrentAttribute("frame_type"))
        frame->setFrameType(static_cast<kyFrameType>(number(sax, "frame_type")));
    if (sax.hasCurrentAttribute("running"))
        frame->setRunning(yesNo(sax, "running"));
    if (sax.hasCurrentAttribute("select_child_per_frame"))
        frame->setSelectChildPerFrame(yesNo(sax, "select_child_per_frame"));
    if (sax.hasCurrentAttribute("frame_index"))
        frame->setFrameIndex(number(sax, "frame_index"));
    if (sax.hasCurrentAttribute("frame_fraction"))
        frame->setFrameFraction(real(sax, "frame_fraction"));
    if (sax.hasCurrentAttribute("next_frame_index"))
        frame->setNextFrameIndex(number(sax, "next_frame_index"));
    if (sax.hasCurrentAttribute("uniform_frames"))
        frame->setUniformFrames(yesNo(sax, "uniform_frames"));
    if (sax.hasCurrentAttribute("uniform_frame_duration"))
        frame->setFrameDuration(real(sax, "uniform_frame_duration"));
    // A failed node part skips the duration request below, and its error is passed on as the
    // result.
    const kyParseResult result = reader->readNodeData("kyGroup", object);
    // The list stands where the writer puts it: after the node part's
    // nested elements, so it is taken from the text of the element's
    // content once that text arrives.
    if (result != KY_PARSE_ERROR && sax.hasCurrentAttribute("frame_duration_length"))
        reader->expectFrameDurations(frame, number(sax, "frame_duration_length"));
    return result;
}

void kyFrame_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyFrame* frame = as<kyFrame>(object);
    if (!writer || !frame)
        return;
    auto yes = [](bool on) { return kyString(on ? "yes" : "no"); };
    sax.writeAttribute("frames", kyKYLWriter::number(frame->getNumberOfFrames()));
    sax.writeAttribute("speed_factor", kyKYLWriter::number(frame->getSpeedFactor()));
    sax.writeAttribute("running", yes(frame->getRunning()));
    sax.writeAttribute("select_child_per_frame", yes(frame->getSelectChildPerFrame()));
    sax.writeAttribute("start_frame", kyKYLWriter::number(frame->getStartFrame()));
    sax.writeAttribute("frame_type", kyKYLWriter::number(static_cast<double>(frame->getFrameType())));
    sax.writeAttribute("frame_index", kyKYLWriter::number(frame->getFrameIndex()));
    sax.writeAttribute("frame_fraction", kyKYLWriter::number(frame->getFrameFraction()));
    sax.writeAttribute("next_frame_index", kyKYLWriter::number(frame->getNextFrameIndex()));
    sax.writeAttribute("uniform_frames", yes(frame->getUniformFrames()));
    writer->numberIfUserData(frame);
    if (frame->getUniformFrames()) {
        sax.writeAttribute("uniform_frame_duration", kyKYLWriter::number(frame->getFrameDuration()));
        sax.writeCustomData("kyNode", frame, false);
    } else {
        // The count is that of the defined durations, which need not equal the number of frames.
        // It goes out before the node part because an attribute can't follow nested content.
        // Durations 0.5, 1 and 2 give the length 3 and the text "0.5,1,2".
        const unsigned int count = frame->getNumberOfDefinedFrameDurations();
        sax.writeAttribute("frame_duration_length", kyKYLWriter::number(count));
        sax.writeCustomData("kyNode", frame, false);
        kyString list;
        for (unsigned int i = 0; i < count; ++i) {
            if (i)
                list = list + ",";
            list = list + kyKYLWriter::number(frame->getFrameDuration(i));
        }
        // With no durations defined, the length is 0 and the element gets no list text.
        if (count)
            sax.writeCharData(list);
    }
    // The group part comes last in both forms, so the children follow the list.
    sax.writeCustomData("kyGroup", frame, false);
}
