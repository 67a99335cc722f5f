/*
 * Checks the sky box and the sky layer by handing a draw action and a hand-built context straight
 * to preTraverseAction, then reading the recorded graphics calls, the generated images and the
 * states. A box face has no state until a draw generates it or an image is set for it, so a test
 * that changes a colour draws again before it looks at the new pixels. The remaining tests write
 * nodes to byte streams of versions 12 and 13, read them back, and place an object of another type
 * where a state belongs to see that the slot ends up empty.
 */
#include "kyContext.h"
#include "kyImage.h"
#include "kyMatrixFunctions.h"
#include "kySkyBox.h"
#include "kySkyLayer.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyTraverseAction.h"

#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Stands in for the renderer: it answers yes to the render question only, which is what makes
// preTraverseAction draw. The tests pass it directly to a node, so no scene graph or camera is
// walked and the context supplies every matrix.
class SkyDrawAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

/// The arguments of the recorded calls named name, each as floats.
std::vector<std::vector<float>> skyCalls(const kyTestSupport::GraphicsRecorder& recorder, const std::string& name)
{
    // The opening bracket is part of the comparison, so a name that merely starts with the wanted
    // one does not match. The result keeps the order of the calls, which the tests rely on when
    // they index vertices by face.
    std::vector<std::vector<float>> found;
    for (const std::string& call : recorder.calls()) {
        if (call.compare(0, name.size() + 1, name + "(") != 0)
            continue;
        std::vector<float> values;
        const char* p = call.c_str() + name.size() + 1;
        // Reads one number per turn and steps over the comma after it, so "Vertex3f(1,2,3)" gives
        // {1, 2, 3} and a call without arguments gives an empty entry that still counts as a call.
        // The arguments have to be numbers, because the loop moves on only by what strtof
        // consumes.
        while (*p && *p != ')') {
            char* end = nullptr;
            values.push_back(std::strtof(p, &end));
            p = *end == ',' ? end + 1 : end;
        }
        found.push_back(values);
    }
    return found;
}

/// A context whose camera stands at eye, not turned.
kyRefPointer<kyContext> skyContext(const kyVec3& eye)
{
    kyRefPointer<kyContext> context = new kyContext();
    // The two matrices must stay inverses of each other: this one takes the camera to its place in
    // the world, the next one takes the world to the camera. A camera at y = 99 therefore sees a
    // ground point at y = -1 at -1 - 99 = -100.
    kyGetTranslationMatrix(context->getInverseSceneTransform(), eye);
    kyGetTranslationMatrix(context->getSceneTransform(), kyVec3(-eye.x, -eye.y, -eye.z));
    // A node right below the scene: its model-view is the view.
    context->getModelView() = context->getSceneTransform();
    return context;
}

/// The sky gradient's colour at pixel (x, y), as the test computes it.
kyVec4 skyGradient(const kySkyBox& box, unsigned int x, unsigned int y)
{
    // The middle of 512 pixels lies between 255 and 256, hence 255.5. The distance is scaled by
    // the same number and cut at 1, so everything outside the inscribed circle has the plain
    // horizon colour: pixel (0, 0) is 361.3 / 255.5 = 1.41 away, which becomes 1 and leaves no
    // share for the sky colour.
    const double dx = 255.5 - x;
    const double dy = 255.5 - y;
    const double d = std::min(std::sqrt(dx * dx + dy * dy) / 255.5, 1.0);
    const double e = std::pow(d, static_cast<double>(box.getSkyExponent()));
    return box.getHorizonColor() * static_cast<float>(e) + box.getSkyColor() * static_cast<float>(1.0 - e);
}

void expectPixel(kyImage* image, unsigned int x, unsigned int y, const kyVec4& colour, const std::string& what)
{
    // One step of an 8-bit channel is allowed for rounding. Alpha is not compared; a test that
    // cares about it looks at the blending mode instead.
    kyRGBA pixel = image->getPixel(x, y);
    const kyVec4 got(pixel.getRed(), pixel.getGreen(), pixel.getBlue(), 1.0f);
    EXPECT_NEAR(got.x, colour.x, 1.0 / 255) << what;
    EXPECT_NEAR(got.y, colour.y, 1.0 / 255) << what;
    EXPECT_NEAR(got.z, colour.z, 1.0 / 255) << what;
}

kyImage* skyFaceImage(kySkyBox& box, kySkyBoxLocation face)
{
    // Gives null both for a face without a state and for a state without a texture, so callers
    // assert on the result before they read pixels where that could happen.
    kyState* state = box.findState(face);
    return state && state->getTexture(0) ? state->getTexture(0)->getImage() : nullptr;
}

TEST(kySkyBox, FirstDrawGeneratesSixFacesAndTheGradients)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kySkyBox> box = new kySkyBox("sky");
    for (unsigned int face = 0; face < 6; ++face)
        EXPECT_EQ(box->findState(static_cast<kySkyBoxLocation>(face)), nullptr);
    // The camera 100 above the default ground point (0, -1, 0).
    kyRefPointer<kyContext> context = skyContext(kyVec3(0, 99, 0));
    SkyDrawAction action;
    box->preTraverseAction(&action, context.get());

    kyImage* sky = skyFaceImage(*box, KY_SKYBOX_SKY);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->getWidth(), 512u);
    EXPECT_EQ(sky->getHeight(), 512u);
    // The samples take in the corners, where the distance is cut at 1, and both pixels next to the
    // centre, 255 and 256, which would differ if the gradient were centred on a whole pixel.
    for (const unsigned int x : {0u, 100u, 255u, 256u, 300u, 511u})
        for (const unsigned int y : {0u, 17u, 255u, 400u, 511u})
            expectPixel(sky, x, y, skyGradient(*box, x, y), "sky " + std::to_string(x) + "," + std::to_string(y));

    kyImage* wall = skyFaceImage(*box, KY_SKYBOX_POS_X);
    ASSERT_NE(wall, nullptr);
    EXPECT_EQ(wall->getWidth(), 1u);
    EXPECT_EQ(wall->getHeight(), 64u);
    // The side walls share a single image, so pointers are compared and not pixels. One column is
    // enough because the wall's colour changes with height only.
    for (const kySkyBoxLocation face : {KY_SKYBOX_NEG_X, KY_SKYBOX_POS_Z, KY_SKYBOX_NEG_Z})
        EXPECT_EQ(skyFaceImage(*box, face), wall);
    for (const unsigned int row : {0u, 20u, 63u}) {
        // Row 0 is the foot of the wall: 0 / 63 gives f = 0 and the pure ground colour. Row 63
        // gives f = 1 and the pure horizon colour, so the wall meets the ground and the sky
        // without a seam.
        const float f = std::pow(row / 63.0f, box->getWallExponent());
        expectPixel(wall, 0, row, box->getHorizonColor() * f + box->getGroundColor() * (1.0f - f),
                    "wall row " + std::to_string(row));
    }
    kyImage* ground = skyFaceImage(*box, KY_SKYBOX_GROUND);
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->getWidth() * ground->getHeight(), 1u);
    expectPixel(ground, 0, 0, box->getGroundColor(), "ground");
    // Opaque generated images leave blending off.
    EXPECT_NE(box->findState(KY_SKYBOX_SKY)->getMode(KY_STATE_BLENDING), KY_STATE_ON);

    // Six fans of six vertices, the ground first: 100 below the camera, a
    // half width of H / tan(0.5 degrees) / 2.
    const auto vertices = skyCalls(recorder, "Vertex3f");
    // Every fan takes six entries, so index 0 opens the ground and index 6 opens the sky. The
    // count is asserted first because the checks below index into the list.
    ASSERT_EQ(vertices.size(), 36u);
    EXPECT_FLOAT_EQ(vertices[0][1], -100.0f);
    // The tangent of 0.5 degrees is about 0.0087269; 10000 divided by it is about 1145886, and
    // half of that is the 572943 checked next. The vertices are floats of that size, which is why
    // they are compared with a tolerance of 1.
    const double a = 10000.0 / std::tan(0.5 * M_PI / 180.0) / 2.0;
    EXPECT_NEAR(a, 572943.0, 1.0);
    EXPECT_NEAR(vertices[1][0], -a, 1.0);
    EXPECT_NEAR(vertices[1][2], a, 1.0);
    // The sky, H above the ground.
    EXPECT_FLOAT_EQ(vertices[6][1], 9900.0f);
    EXPECT_EQ(skyCalls(recorder, "Begin").size(), 6u);

    // Fixed height: the camera at mid height whatever the ground point.
    recorder.clear();
    box->useFixedHeight(true);
    // With the camera at y = 99 this ground point would put the ground at 500 - 99 = 401, above
    // the eye. The expected -5000 and 5000 are half of 10000 either way, which shows that neither
    // the ground point nor the camera height is used.
    box->setGroundPoint(0, 500, 0);
    box->preTraverseAction(&action, context.get());
    const auto fixed = skyCalls(recorder, "Vertex3f");
    ASSERT_EQ(fixed.size(), 36u);
    EXPECT_FLOAT_EQ(fixed[0][1], -5000.0f);
    EXPECT_FLOAT_EQ(fixed[6][1], 5000.0f);
}

TEST(kySkyBox, SettersAndNullImagesRegenerateOnlyTheirFace)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kySkyBox> box = new kySkyBox();
    kyRefPointer<kyContext> context = skyContext(kyVec3(0, 0, 0));
    SkyDrawAction action;
    box->preTraverseAction(&action, context.get());
    // Holding references keeps the old states alive after the box drops them. Otherwise a new
    // state could be allocated at the address of a freed one, and the pointer comparisons below
    // would mean nothing.
    kyRefPointer<kyState> before[6];
    for (unsigned int face = 0; face < 6; ++face)
        before[face] = box->findState(static_cast<kySkyBoxLocation>(face));

    box->setSkyColor(kyVec4(1, 0, 0, 1));
    // The setter discards the state at once, and the new image appears with the next draw. Reading
    // the face between the two finds nothing.
    EXPECT_EQ(box->findState(KY_SKYBOX_SKY), nullptr);
    box->preTraverseAction(&action, context.get());
    EXPECT_NE(box->findState(KY_SKYBOX_SKY), before[KY_SKYBOX_SKY].get());
    expectPixel(skyFaceImage(*box, KY_SKYBOX_SKY), 255, 255, skyGradient(*box, 255, 255), "new sky");
    // The sky is the last of the six locations, so the first five must still have the very states
    // they had before.
    for (unsigned int face = 0; face < 5; ++face)
        EXPECT_EQ(box->findState(static_cast<kySkyBoxLocation>(face)), before[face].get()) << face;

    box->setGroundColor(kyVec4(0, 1, 0, 1));
    // A new ground colour alone does not rebuild the walls. Setting a null image drops this one
    // wall, and the next draw generates it again from the colours that hold by then.
    box->setImageSide(KY_SKYBOX_NEG_Z, nullptr, kyQuadTexMapping());
    EXPECT_EQ(box->findState(KY_SKYBOX_NEG_Z), nullptr);
    box->preTraverseAction(&action, context.get());
    expectPixel(skyFaceImage(*box, KY_SKYBOX_GROUND), 0, 0, kyVec4(0, 1, 0, 1), "new ground");
    // The regenerated wall has the new ground colour at its foot; the others
    // keep their image.
    expectPixel(skyFaceImage(*box, KY_SKYBOX_NEG_Z), 0, 0, kyVec4(0, 1, 0, 1), "new wall");
    // This wall was not dropped, so it still shows the image made at the first draw, whose foot
    // has the default ground colour of 0.3. From here on the walls no longer share one image.
    EXPECT_EQ(box->findState(KY_SKYBOX_POS_X), before[KY_SKYBOX_POS_X].get());
    expectPixel(skyFaceImage(*box, KY_SKYBOX_POS_X), 0, 0, kyVec4(0.3f, 0.3f, 0.3f, 1), "old wall");
}

TEST(kySkyBox, BlendingOnlyForIntermediateAlpha)
{
    kyRefPointer<kySkyBox> box = new kySkyBox();
    const struct
    {
        float alpha;
        bool blended;
    } cases[] = {{1.0f, false}, {0.0f, false}, {0.5f, true}};
    for (const auto& c : cases) {
        kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
        image->setSize(2, 2, 1);
        image->createArray(true);
        // Only pixel (0, 0) takes the alpha of the case, the other three are opaque. A single
        // pixel of 0.5 is thus enough to switch blending on, while a mix of 0 and 1 leaves it off.
        for (unsigned int i = 0; i < 4; ++i)
            image->setPixel(i % 2, i / 2, kyRGBA(1.0f, 1.0f, 1.0f, i == 0 ? c.alpha : 1.0f));
        // Clears the face first, so that each case starts without the state, and the blending
        // mode, of the case before it.
        box->setImageSide(KY_SKYBOX_POS_Z, nullptr, kyQuadTexMapping());
        box->setImageSide(KY_SKYBOX_POS_Z, image.get(), kyQuadTexMapping());
        kyState* state = box->findState(KY_SKYBOX_POS_Z);
        // No draw has happened here: a face that is given an image has its state immediately.
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->getMode(KY_STATE_BLENDING) == KY_STATE_ON, c.blended) << c.alpha;
        EXPECT_EQ(state->getTexture(0)->getWrapS(), 0x812Fu);
        EXPECT_EQ(state->getTexture(0)->getMinFilter(), 0x2703u);
    }
}

kyTestSupport::Bytes skyRecord(kyObject* object, unsigned int version)
{
    // The version is set on the stream before anything is written, since it decides the layout.
    // Reading back needs the same version on its own stream.
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    kyObject::writeObject(object, &out, 0, kyString(), true);
    return out.rest();
}

kyRefPointer<kyObject> skyReadBack(const kyTestSupport::Bytes& bytes, unsigned int version)
{
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(version);
    return kyRefPointer<kyObject>(kyObject::readObject(&in, 0, kyString(), true));
}

TEST(kySkyBox, RecordsOfVersionsTwelveAndThirteen)
{
    kyRefPointer<kySkyBox> box = new kySkyBox("stored");
    box->setOrientation(30, 0, 0);
    box->setGroundPoint(1, 2, 3);
    box->setStandardHeight(500);
    box->setHorizonAngle(2);
    box->useFixedHeight(true);
    box->setSkyColor(kyVec4(0.1f, 0.2f, 0.3f, 1));
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    image->setSize(1, 1, 1);
    image->createArray(true);
    const kyQuadTexMapping mapping(kyVec2(0.5f, 0), kyVec2(1, 0), kyVec2(1, 1), kyVec2(0, 0.25f));
    box->setImageSide(KY_SKYBOX_NEG_X, image.get(), mapping);

    kyTestSupport::ByteStream v12;
    v12.setAdapterVersion(12);
    kyTestSupport::ByteStream v13;
    v13.setAdapterVersion(13);
    // A version 12 record is five bytes longer than a version 13 one. The difference is checked in
    // the announced size and again in the bytes written, so the two cannot drift apart in one
    // version only.
    EXPECT_EQ(box->getDataSize(&v12), box->getDataSize(&v13) + 5);
    const kyTestSupport::Bytes old = skyRecord(box.get(), 12);
    const kyTestSupport::Bytes current = skyRecord(box.get(), 13);
    EXPECT_EQ(old.size(), current.size() + 5);
    for (const auto& [bytes, version] : {std::make_pair(old, 12u), std::make_pair(current, 13u)}) {
        kyRefPointer<kyObject> back = skyReadBack(bytes, version);
        ASSERT_TRUE(back.valid()) << version;
        ASSERT_EQ(back->getType(), kySkyBox::getClassType());
        kySkyBox* read = static_cast<kySkyBox*>(back.get());
        EXPECT_EQ(read->getOrientation(), box->getOrientation());
        EXPECT_EQ(read->getGroundPoint(), kyVec3(1, 2, 3));
        EXPECT_EQ(read->getStandardHeight(), 500.0f);
        EXPECT_EQ(read->getHorizonAngle(), 2.0f);
        EXPECT_TRUE(read->getFixedHeight());
        EXPECT_EQ(read->getSkyColor(), kyVec4(0.1f, 0.2f, 0.3f, 1));
        // The last corner is the one compared, as it comes out right only if the corners before it
        // were read with the right size.
        EXPECT_EQ(read->getMapping(KY_SKYBOX_NEG_X).m_corner[3], kyVec2(0, 0.25f));
        ASSERT_NE(read->findState(KY_SKYBOX_NEG_X), nullptr);
        // The box was never drawn, so only the face with an image has a state to store. The others
        // are written as null and stay empty after reading.
        EXPECT_EQ(read->findState(KY_SKYBOX_POS_X), nullptr);
    }
}

TEST(kySkyBox, AnObjectThatIsNoStateLeavesItsFaceEmpty)
{
    // A record whose first face chunk holds another sky box.
    kyRefPointer<kySkyBox> box = new kySkyBox();
    kyRefPointer<kySkyBox> other = new kySkyBox();
    kyTestSupport::ByteStream body;
    body.setAdapterVersion(13);
    box->write(&body);
    kyTestSupport::Bytes bytes = body.rest();
    // The six null chunks are the last 24 bytes: put the other box first.
    bytes.resize(bytes.size() - 24);
    kyTestSupport::ByteStream chunk;
    chunk.setAdapterVersion(13);
    kyObject::writeObject(other.get(), &chunk, 0, kyString(), true);
    const kyTestSupport::Bytes otherBytes = chunk.rest();
    bytes.insert(bytes.end(), otherBytes.begin(), otherBytes.end());
    // Five null chunks of four bytes follow the foreign object, which makes six chunks again, one
    // for each face.
    for (int i = 0; i < 5; ++i)
        bytes.insert(bytes.end(), {0, 0, 0, 0});
    kyRefPointer<kySkyBox> target = new kySkyBox();
    // Gives the face a state beforehand. Finding null afterwards then proves that reading cleared
    // it and not merely that it was never filled.
    target->getState(KY_SKYBOX_POS_X);
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(13);
    target->read(&in);
    EXPECT_EQ(target->findState(KY_SKYBOX_POS_X), nullptr);
    // The foreign object and the five nulls are consumed completely, so data after such a record
    // would still be read from the right place.
    EXPECT_EQ(in.length(), 0u);
}

// --- Sky layer ----------------------------------------------------------------------

kyRefPointer<kyImage> skyLayerImage(float alpha)
{
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    image->setSize(2, 2, 1);
    image->createArray(true);
    for (unsigned int i = 0; i < 4; ++i)
        image->setPixel(i % 2, i / 2, kyRGBA(1.0f, 1.0f, 1.0f, alpha));
    return image;
}

TEST(kySkyLayer, TextureScrollsWithTheFrameTime)
{
    kyRefPointer<kySkyLayer> layer = new kySkyLayer();
    layer->setLayerImage(skyLayerImage(0.5f).get(), 100, 50, 1000, 0, 10);
    // Both start at -1, a value that neither check accepts, so a call that left them alone would
    // fail. Speed 10 for 25 seconds over a tile of 100 is 2.5 tiles, of which the fraction 0.5
    // remains. The other tile size, 50, would give exactly 5 tiles and 0.
    float du = -1, dv = -1;
    layer->getTextureOffset(25.0, du, dv);
    EXPECT_FLOAT_EQ(du, 0.5f);
    EXPECT_FLOAT_EQ(dv, 0.0f);

    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kyContext> context = skyContext(kyVec3(0, 0, 0));
    context->setFrameTime(25.0);
    SkyDrawAction action;
    layer->preTraverseAction(&action, context.get());
    const auto texcoords = skyCalls(recorder, "TexCoord2f");
    const auto vertices = skyCalls(recorder, "Vertex3f");
    const auto colours = skyCalls(recorder, "Color4f");
    // The centre, 63 rim vertices and the closing one.
    ASSERT_EQ(vertices.size(), 65u);
    ASSERT_EQ(texcoords.size(), 65u);
    EXPECT_FLOAT_EQ(texcoords[0][0], 0.5f);
    // Two colours serve all 65 vertices: alpha 1 first, for the centre, then alpha 0 for the rim,
    // so the layer fades out towards its edge.
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0][3], 1.0f);
    EXPECT_EQ(colours[1][3], 0.0f);
    const float S = static_cast<float>(10000.0 / std::tan(0.5 * M_PI / 180.0));
    // The closing vertex repeats the first rim vertex, and both lie at half of S, about 572943.
    // Without it the fan would have a gap.
    EXPECT_NEAR(vertices[64][0], 0.5f * S, 1.0f);
    EXPECT_NEAR(vertices[1][0], 0.5f * S, 1.0f);
    // The state: blended (the image has alpha), back faces culled.
    kyState* state = layer->getLayerState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getMode(KY_STATE_BLENDING), KY_STATE_ON);
    EXPECT_EQ(state->getBackPolygonMode(), 3u);

    // No speed, no motion.
    layer->setEastSpeed(0);
    // The offset follows from the time and the present speed and is not added up from frame to
    // frame, so it falls back to 0 at once.
    layer->getTextureOffset(25.0, du, dv);
    EXPECT_EQ(du, 0.0f);
    EXPECT_EQ(dv, 0.0f);
}

TEST(kySkyLayer, HeightBoundaryAndVisibilityFromAbove)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kySkyLayer> layer = new kySkyLayer();
    // Before an image: nothing drawn, yet the boundary centre follows.
    kyRefPointer<kyContext> context = skyContext(kyVec3(10, 20, 30));
    SkyDrawAction action;
    layer->preTraverseAction(&action, context.get());
    EXPECT_TRUE(skyCalls(recorder, "Vertex3f").empty());
    // Layer height 0 at ground (0, 0, 0): the disc lies at world y = 0.
    EXPECT_NEAR(layer->getBoundaryCenter().x, 10.0f, 1e-3f);
    EXPECT_NEAR(layer->getBoundaryCenter().y, 0.0f, 1e-3f);
    EXPECT_NEAR(layer->getBoundaryCenter().z, 30.0f, 1e-3f);
    // The radius does not depend on the layer's size; it is far larger than the rim's distance of
    // about 573000.
    EXPECT_EQ(layer->getBoundaryRadius(), 1e10f);

    // Visible from above before the image: only the next state learns it.
    layer->setVisibleFromAbove(1);
    layer->setFixedHeight(1);
    layer->setLayerImage(skyLayerImage(1.0f).get(), 100, 100, 2000, 0, 0);
    ASSERT_NE(layer->getLayerState(), nullptr);
    EXPECT_EQ(layer->getLayerState()->getBackPolygonMode(), 0u);
    EXPECT_NE(layer->getLayerState()->getMode(KY_STATE_BLENDING), KY_STATE_ON);
    // With a state in place the setter changes it directly, and the back polygon mode goes from 0
    // to 3 without a new image.
    layer->setVisibleFromAbove(0);
    EXPECT_EQ(layer->getLayerState()->getBackPolygonMode(), 3u);

    recorder.clear();
    layer->preTraverseAction(&action, context.get());
    const auto vertices = skyCalls(recorder, "Vertex3f");
    ASSERT_EQ(vertices.size(), 65u);
    // With fixed height the result is the layer height of 2000 less 100. The camera's own y of 20
    // plays no part; it would have given 1980.
    EXPECT_FLOAT_EQ(vertices[0][1], 1900.0f);

    layer->setLayerImage(nullptr, 1, 1, 1, 1, 1);
    EXPECT_EQ(layer->getLayerState(), nullptr);
}

TEST(kySkyLayer, RecordsAndAnObjectThatIsNoState)
{
    kyRefPointer<kySkyLayer> layer = new kySkyLayer("clouds");
    layer->setLayerImage(skyLayerImage(0.5f).get(), 100, 200, 3000, 4, 5);
    layer->setOrientation(10, 0, 0);
    kyRefPointer<kySkyLayer> bare = new kySkyLayer("bare");
    for (const unsigned int version : {12u, 13u}) {
        kyTestSupport::ByteStream sized;
        sized.setAdapterVersion(version);
        // The qualified call asks for the node part alone, past the layer's override. Taking it
        // and the four bytes of the null state chunk off the total leaves the layer's own fields,
        // again five bytes more in version 12.
        const unsigned int node = bare->kyNode::getDataSize(&sized);
        EXPECT_EQ(bare->getDataSize(&sized) - node - 4u, version < 13 ? 111u : 106u);
        kyRefPointer<kyObject> back = skyReadBack(skyRecord(layer.get(), version), version);
        ASSERT_TRUE(back.valid());
        kySkyLayer* read = static_cast<kySkyLayer*>(back.get());
        EXPECT_EQ(read->getLayerHeight(), 3000.0f);
        EXPECT_EQ(read->getTileSizeV(), 200.0f);
        EXPECT_EQ(read->getEastSpeed(), 5.0f);
        EXPECT_EQ(read->getOrientation(), layer->getOrientation());
        ASSERT_NE(read->getLayerState(), nullptr);
    }

    // The state chunk replaced by a sky layer: no state.
    kyTestSupport::ByteStream body;
    body.setAdapterVersion(13);
    bare->write(&body);
    kyTestSupport::Bytes bytes = body.rest();
    // The bare layer has no state, so its record ends in a null chunk of four bytes. Those are cut
    // off and a whole layer record takes their place.
    bytes.resize(bytes.size() - 4);
    const kyTestSupport::Bytes other = skyRecord(bare.get(), 13);
    bytes.insert(bytes.end(), other.begin(), other.end());
    kyRefPointer<kySkyLayer> target = new kySkyLayer();
    // An image gives the target a state, so that the null expected at the end must come from
    // reading.
    target->setLayerImage(skyLayerImage(1.0f).get(), 1, 1, 1, 1, 1);
    kyTestSupport::ByteStream in(bytes);
    in.setAdapterVersion(13);
    target->read(&in);
    EXPECT_EQ(target->getLayerState(), nullptr);
}

} // namespace
