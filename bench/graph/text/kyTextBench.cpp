// Fonts and text:
// - the first looking-up getFont of a process, which reads the eight
//   built-in fonts (256 characters each) from the compressed set the build
//   wrote beside the library and enters them, against two lower bounds:
//   zlib inflating that same file into a buffer, and FreeType opening the
//   files fontconfig picks for them and rendering the same 2048 glyphs into
//   a buffer (what rasterising them at run time would at least cost, with
//   no atlas, texture or dictionary);
// - a screen-fixed text of 10^4 characters (100 lines of 100) drawn each
//   frame through our render base and render action on Mesa's surfaceless
//   EGL, 256 x 256 pixels, each frame ended by glFinish, against
//   OpenSceneGraph's osgText::Text with the same DejaVu Sans Mono file at
//   the same pixel size in an embedded viewer in the same kind of context.
#include "kyContext.h"
#include "kyFont.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMesaFrameSurface.h"
#include "kyOrthoCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyText.h"

#include <benchmark/benchmark.h>
#include <fontconfig/fontconfig.h>
#include <zlib.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <osg/Camera>
#include <osg/Geode>
#include <osgText/Text>
#include <osgViewer/Viewer>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Compares font lookup and text drawing in the ky library with zlib, FreeType and osgText doing
// comparable work. The lookup run empties the font dictionary before each timed lookup, while its
// two peers prepare their file data or font paths before the timer starts. Both drawing runs open
// a surface on a renderer's context, draw two untimed frames, time the rest and then read the
// pixels back. A run that cannot be set up, or whose result check fails, ends in SkipWithError
// rather than passing as a valid figure.
constexpr unsigned int kTextBenchSize = 256;

// Returns the path of the font fontconfig ranks closest to the pattern, or an empty string if
// there is no match or it names no file. The closest match may belong to another family when the
// requested one is not installed.
std::string textBenchFile(const char* pattern)
{
    FcInit();
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    // Fontconfig expects both substitutions before FcFontMatch: the first applies the configured
    // aliases, the second fills in defaults the pattern leaves open.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    std::string path;
    FcChar8* file = nullptr;
    // The returned string belongs to the match pattern, so it is copied into path before that
    // pattern is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(p);
    return path;
}

void BM_kyFont_FirstLookupOfEightFaces(benchmark::State& state)
{
    unsigned int entries = 0;
    for (auto _ : state) {
        // Emptying the dictionary inside the loop makes every pass a first lookup; the cost of
        // clearing is therefore part of the measured time.
        kyFont::clearFontDictionary();
        benchmark::DoNotOptimize(kyFont::getFont());
        entries = kyFont::getFontDictionarySize();
    }
    // Later benchmarks in the same process start from an empty dictionary again.
    kyFont::clearFontDictionary();
    if (entries != 8)
        state.SkipWithError("the built-in fonts were not installed");
}
BENCHMARK(BM_kyFont_FirstLookupOfEightFaces)->Unit(benchmark::kMillisecond);

/// One unsigned LEB128 number of the compressed block's header; false past the end.
bool textBenchVarUInt(const std::vector<unsigned char>& bytes, std::size_t& at, unsigned long long& value)
{
    value = 0;
    // Each byte carries seven bits, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. The
    // shift limit allows at most ten bytes, so no shift reaches the width of the value. The
    // position moves past every byte read, even when the result is false.
    for (unsigned int shift = 0; at < bytes.size() && shift < 64; shift += 7) {
        const unsigned char b = bytes[at++];
        value |= static_cast<unsigned long long>(b & 0x7f) << shift;
        // A clear top bit marks the last byte of the number.
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// An untimed pass first splits the file into blocks and notes where each stream lies; the timed
// loop then only inflates those streams into a buffer that already exists.
void BM_zlib_InflateBuiltInFontSet(benchmark::State& state)
{
    std::ifstream in(KY_GRAPH_FONTS_FILE, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file's blocks: length, method 1 and a zlib stream each.
    struct Block
    {
        // Offset of the zlib stream itself, behind the two header numbers, and its compressed size
        // in bytes.
        std::size_t at, size;
        unsigned long long length;
    };
    std::vector<Block> blocks;
    std::size_t at = 0;
    unsigned long long total = 0;
    // A file that cannot be opened reads as an empty vector, so this loop does not run and the
    // check on blocks below reports it.
    while (at < file.size()) {
        unsigned long long length = 0, method = 0;
        if (!textBenchVarUInt(file, at, length) || !textBenchVarUInt(file, at, method) || method != 1)
            break;
        // The stream's own end decides where it stops: find it by inflating once.
        z_stream z{};
        // inflateInit reads the allocator and input fields, so the structure has to be zeroed
        // first; null allocators select zlib's own.
        inflateInit(&z);
        std::vector<unsigned char> out(length);
        z.next_in = const_cast<unsigned char*>(file.data() + at);
        // The input offered runs to the end of the file, later blocks included, because the
        // compressed size is not stored. Inflate stops at the end of its own stream.
        z.avail_in = static_cast<uInt>(file.size() - at);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Z_STREAM_END comes back only if the whole stream fitted into the length its header gave;
        // any other result ends the scan.
        const int result = inflate(&z, Z_FINISH);
        // total_in counts just the bytes this stream consumed, so adding it to the position lands
        // on the next block's header.
        const std::size_t used = z.total_in;
        inflateEnd(&z);
        if (result != Z_STREAM_END)
            break;
        blocks.push_back({at, used, length});
        total += length;
        at += used;
    }
    if (blocks.empty() || at != file.size()) {
        state.SkipWithError("the built-in font set is missing or not one series of zlib blocks");
        return;
    }
    std::vector<unsigned char> out(total);
    for (auto _ : state) {
        unsigned char* to = out.data();
        for (const Block& b : blocks) {
            // uncompress takes the available room in this variable and writes the produced size
            // back into it, so it is set anew for each block.
            uLongf produced = static_cast<uLongf>(b.length);
            uncompress(to, &produced, file.data() + b.at, static_cast<uLong>(b.size));
            to += produced;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput is counted in inflated bytes, not in compressed ones.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_zlib_InflateBuiltInFontSet)->Unit(benchmark::kMillisecond);

// Font paths are resolved before the timer starts. Each pass then opens a FreeType library,
// renders codes 0 to 255 of every face that opens, and closes everything again.
void BM_FreeType_FirstLookupOfEightFaces(benchmark::State& state)
{
    struct Face
    {
        const char* pattern;
        int size;
        bool smooth;
    };
    // The glyph loop below runs to a fixed 8 and indexes both this table and the paths made from
    // it, so the three must keep the same length.
    const Face faces[] = {{"courier", 11, false},        {"arial", 24, true},       {"arial", 24, true},
                          {"arial:bold", 24, true},      {"arial:italic", 24, true}, {"dom casual", 24, true},
                          {"symbol", 24, true},          {"palace script mt", 24, true}};
    std::vector<std::string> files;
    for (const Face& f : faces)
        files.push_back(textBenchFile(f.pattern));
    unsigned long long covered = 0;
    for (auto _ : state) {
        FT_Library library;
        FT_Init_FreeType(&library);
        std::vector<unsigned char> buffer(1024 * 512);
        for (unsigned int i = 0; i < 8; ++i) {
            FT_Face face;
            if (FT_New_Face(library, files[i].c_str(), 0, &face) != 0)
                continue;
            // A width of 0 tells FreeType to use the height for both directions.
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(faces[i].size));
            for (unsigned int code = 0; code < 256; ++code) {
                // Faces that are not smooth are rendered as one-bit bitmaps, the others as grey
                // levels.
                if (FT_Load_Char(face, code, FT_LOAD_RENDER | (faces[i].smooth ? 0 : FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) != 0)
                    continue;
                const FT_Bitmap& b = face->glyph->bitmap;
                // The buffer is a grid of 16 by 16 cells, 64 bytes wide and 32 rows high, in rows
                // of 1024. Code 65 starts at column 64, row 128. Rows from 32 on wrap back into
                // the cell, so the highest index is 511 * 1024 + 1023, the last byte. The pitch
                // test keeps one-bit bitmaps, which pack eight pixels to a byte, within their row.
                for (unsigned int r = 0; r < b.rows && r < 64; ++r)
                    for (unsigned int c = 0; c < b.width && c < 64 && static_cast<int>(c) < b.pitch; ++c)
                        buffer[(code % 16) * 64 + c + ((code / 16) * 32 + r % 32) * 1024] = b.buffer[r * b.pitch + c];
                covered += b.rows * b.width;
            }
            FT_Done_Face(face);
        }
        benchmark::DoNotOptimize(buffer.data());
        FT_Done_FreeType(library);
    }
    if (covered == 0)
        state.SkipWithError("no glyph rendered");
}
BENCHMARK(BM_FreeType_FirstLookupOfEightFaces)->Unit(benchmark::kMillisecond);

/// 100 lines of 100 printable characters.
std::string textBenchLines()
{
    std::string text;
    for (int line = 0; line < 100; ++line) {
        for (int c = 0; c < 100; ++c)
            text.push_back(static_cast<char>(33 + (line * 7 + c * 13) % 94));
        // The last line gets no break, which keeps the text at exactly 100 lines.
        if (line < 99)
            text.push_back('\n');
    }
    return text;
}

class TextBenchRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

// Tells whether text reached the surface, by counting pixels whose first byte exceeds 128 against
// the black background. More than a twentieth must be lit: 3277 or more of the 65536 pixels at
// size 256.
bool textBenchLit(unsigned int size)
{
    std::vector<unsigned char> pixels(size * size * 4);
    kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, static_cast<int>(size), static_cast<int>(size), 0x1908, 0x1401,
                                                 pixels.data());
    unsigned int lit = 0;
    for (unsigned int i = 0; i < size * size; ++i)
        lit += pixels[i * 4] > 128 ? 1 : 0;
    return lit > size * size / 20;
}

void BM_kyText_Draw10kCharacters(benchmark::State& state)
{
    kyRefPointer<TextBenchRenderer> renderer(new TextBenchRenderer);
    kyTestSupport::MesaFrameSurface surface;
    if (!surface.open(renderer->getContext(), kTextBenchSize)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    {
        // The inner scope drops the scene, text, camera and action references before the surface
        // is closed.
        kyRefPointer<kyScene> scene(new kyScene);
        kyRefPointer<kyText> text(new kyText(kyString("bench")));
        text->setFont(kyFont::getFont(kyFontInfo(kyString("DejaVu Sans Mono"), 256, 11)));
        text->setText(kyString(textBenchLines().c_str()));
        text->set2DPosition(0, 0, kyVec3_<float>(-1, 1, 0));
        scene->addNode(text.get());
        kyRefPointer<kyOrthoCamera> camera(new kyOrthoCamera);
        camera->setScene(scene.get());
        renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));
        renderer->setBackground(0, 0, 0, 1);
        kyRenderAction action;
        const auto frame = [&] {
            renderer->render(renderer->getContext(), kTextBenchSize, kTextBenchSize, kTextBenchSize, &action);
            kyGraphicsAbstractionLayer::imp_kyFinish();
        };
        // Two frames outside the timer take the costs of first use, so the loop measures repeated
        // drawing.
        frame();
        frame();
        for (auto _ : state)
            frame();
        if (!textBenchLit(kTextBenchSize))
            state.SkipWithError("no text drawn");
        scene->removeAllNodes();
    }
    surface.close();
    kyFont::clearFontDictionary();
}
BENCHMARK(BM_kyText_Draw10kCharacters)->Unit(benchmark::kMillisecond);

// The renderer here only supplies the context for the surface; all drawing goes through the OSG
// viewer.
void BM_osgText_Draw10kCharacters(benchmark::State& state)
{
    kyRefPointer<TextBenchRenderer> renderer(new TextBenchRenderer);
    kyTestSupport::MesaFrameSurface surface;
    if (!surface.open(renderer->getContext(), kTextBenchSize)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    {
        osg::ref_ptr<osgText::Text> text = new osgText::Text;
        text->setFont(textBenchFile("DejaVu Sans Mono"));
        text->setFontResolution(11, 11);
        text->setCharacterSize(11.0f);
        text->setCharacterSizeMode(osgText::Text::SCREEN_COORDS);
        text->setAxisAlignment(osgText::Text::SCREEN);
        text->setAlignment(osgText::Text::LEFT_TOP);
        // With left-top alignment and a projection from 0 to 256, this puts the start of the text
        // in the upper left corner.
        text->setPosition(osg::Vec3(0.0f, static_cast<float>(kTextBenchSize), 0.0f));
        text->setText(textBenchLines());
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(text.get());
        geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
        viewer->setUpViewerAsEmbeddedInWindow(0, 0, kTextBenchSize, kTextBenchSize);
        // Cull and draw stay on the calling thread, where the surface's context is current.
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        // Realize would pin this thread to processor 0; the peer runs unpinned like ours.
        viewer->setUseConfigureAffinity(false);
        viewer->setSceneData(geode.get());
        viewer->getCamera()->setProjectionMatrixAsOrtho2D(0, kTextBenchSize, 0, kTextBenchSize);
        viewer->getCamera()->setViewMatrix(osg::Matrix::identity());
        // OSG would otherwise recompute the near and far planes from the scene bounds and alter
        // the projection set above.
        viewer->getCamera()->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        viewer->getCamera()->setClearColor(osg::Vec4(0, 0, 0, 1));
        viewer->realize();
        const auto frame = [&] {
            viewer->frame();
            kyGraphicsAbstractionLayer::imp_kyFinish();
        };
        frame();
        frame();
        for (auto _ : state)
            frame();
        if (!textBenchLit(kTextBenchSize))
            state.SkipWithError("no text drawn");
    }
    surface.close();
}
BENCHMARK(BM_osgText_Draw10kCharacters)->Unit(benchmark::kMillisecond);

} // namespace
