// Texture uploads through kyTexture::activate against a plain glTexImage2D /
// glTexSubImage2D loop on the same RGBA pixels, on the headless Mesa context:
// new textures (a new name and a full upload each time) and content updates
// (the same name, the pixels sent again), 256 x 256 and 2048 x 2048. Each
// iteration ends with glFinish. Bytes per second and textures per second
// are reported as counters. A few 2048 x 2048 textures are made and deleted
// before the first run: until the process has done so, new texture storage
// comes from fresh pages, and whichever run came first (ours or the peer's)
// paid about 100 times more per 2048 x 2048 texture.
#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyRefPointer.h"
#include "kyTexture.h"
#include "platform/kyPlatformGraphics.h"

#include "kyHeadlessGL.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times kyTexture::activate for a texture made anew, for changed content and for nothing changed,
// with a plain GL peer for the first two. Each benchmark starts with textureBenchReady, which
// makes the context current and selects the engine; only then are GL functions fetched by name and
// textures made. The kyTexture runs count how often activate returns true and report an error if
// that differs from what the case demands. Names their textures give up pass through the context's
// texture storage to textureBenchDrain, which deletes them.
typedef void (*TextureBenchGen)(int, unsigned int*);
typedef void (*TextureBenchDelete)(int, const unsigned int*);
typedef void (*TextureBenchBind)(unsigned int, unsigned int);
typedef void (*TextureBenchParameteri)(unsigned int, unsigned int, int);
typedef void (*TextureBenchImage2D)(unsigned int, int, int, int, int, int, unsigned int, unsigned int, const void*);
typedef void (*TextureBenchSubImage2D)(unsigned int, int, int, int, int, int, unsigned int, unsigned int,
                                       const void*);
typedef void (*TextureBenchFinish)();

// An engine that makes itself current only when the platform loader succeeds, which lets
// textureBenchReady tell from hasValidEngine whether GL can be used.
class TextureBenchEngine : public kyGraphicsEngine
{
public:
    void activate() override
    {
        kyString failure;
        if (kyPlatformLoadGraphics(failure))
            s_currentEngine = this;
    }
};

/// The context current and the loader's engine selected; false without a display.
bool textureBenchReady()
{
    // The engine table keeps a pointer to this object, so it is static and outlives the call.
    static TextureBenchEngine engine;
    // Only success is remembered: after a failure the next benchmark tries again, while after a
    // success the warm-up is not repeated.
    static bool ready = false;
    if (!ready) {
        if (!kyTestSupport::HeadlessGL::instance().makeCurrent())
            return false;
        // The engine has to be in its slot before useEngine selects that slot, and the context has
        // to be current before either.
        kyGraphicsEngine::s_engine[2] = &engine;
        kyGraphicsEngine::useEngine(2);
        ready = kyGraphicsEngine::hasValidEngine();
        if (ready) {
            // One texture of this size takes 2048 * 2048 * 4 = 16777216 bytes.
            std::vector<unsigned char> pixels(2048u * 2048u * 4u, 7);
            for (int round = 0; round < 8; ++round) {
                unsigned int name = 0;
                kyGraphicsAbstractionLayer::imp_kyGenTextures(1, &name);
                kyGraphicsAbstractionLayer::imp_kyBindTexture(0x0DE1, name);
                kyGraphicsAbstractionLayer::imp_kyTexImage2D(0x0DE1, 0, 0x1908, 2048, 2048, 0, 0x1908, 0x1401,
                                                             pixels.data());
                // Finishing before the delete makes sure the upload has been carried out and its
                // storage used.
                kyGraphicsAbstractionLayer::imp_kyFinish();
                kyGraphicsAbstractionLayer::imp_kyDeleteTextures(1, &name);
            }
        }
    }
    return ready;
}

// F has to be the pointer type that fits the named GL function, since the name alone gives the
// compiler nothing to check.
template <class F>
F textureBenchGL(const char* name)
{
    return kyTestSupport::HeadlessGL::function<F>(name);
}

// Creates a single-slice image of side by side pixels. The caller takes the raw pointer into a
// kyRefPointer, which manages its lifetime.
kyImage* textureBenchImage(unsigned int side)
{
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    image->setSize(side, side, 1);
    image->createArray(true);
    // The cast keeps the low eight bits, so the pattern wraps: element 19 holds 247 and element 20
    // holds 260 - 256 = 4.
    for (unsigned int i = 0; i < image->getArray().getSize(); ++i)
        image->getArray()[i] = static_cast<unsigned char>(i * 13);
    return image;
}

void textureBenchCounters(benchmark::State& state, unsigned int side)
{
    // Widening the iteration count first keeps the whole product in 64 bits. One pass at side 256
    // adds 262144 bytes.
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * side * side * 4);
    // kIsRate divides the count by the elapsed time, which is wall-clock time for the runs
    // registered with UseRealTime.
    state.counters["textures/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

/// The names the texture gave up, deleted as the render action would.
void textureBenchDrain(kyContext* context)
{
    kyDynamicArray<unsigned int> names;
    // Names are fetched from the context's storage, and with none waiting no GL call is made. The
    // GL context must be current here.
    const unsigned int count = context->getTextureStorage()->takeAll(names);
    if (count)
        textureBenchGL<TextureBenchDelete>("glDeleteTextures")(static_cast<int>(count), names.getData());
}

void BM_kyTexture_NewTexture(benchmark::State& state)
{
    if (!textureBenchReady()) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    const unsigned int side = static_cast<unsigned int>(state.range(0));
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyImage> image = textureBenchImage(side);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    const auto finish = textureBenchGL<TextureBenchFinish>("glFinish");
    long long uploads = 0;
    for (auto _ : state) {
        // The order matters: reBind gives up the old name, the drain deletes it, and activate then
        // has to create and fill a new one. On the first pass there is nothing to delete yet.
        texture->reBind();
        textureBenchDrain(context.get());
        uploads += texture->activate(context.get()) ? 1 : 0;
        finish();
    }
    // The last pass leaves one live texture, which is given up and deleted while its context
    // object still exists.
    texture->reBind();
    textureBenchDrain(context.get());
    if (uploads != static_cast<long long>(state.iterations()))
        state.SkipWithError("an activation made no texture");
    textureBenchCounters(state, side);
}
// Wall-clock time is used because work awaited by glFinish may run on threads whose CPU time would
// not be counted.
BENCHMARK(BM_kyTexture_NewTexture)->Arg(256)->Arg(2048)->UseRealTime();

void BM_gl_NewTexture(benchmark::State& state)
{
    if (!textureBenchReady()) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    const unsigned int side = static_cast<unsigned int>(state.range(0));
    kyRefPointer<kyImage> image = textureBenchImage(side);
    // Function pointers are looked up before the loop so that the lookup is not timed.
    const auto gen = textureBenchGL<TextureBenchGen>("glGenTextures");
    const auto del = textureBenchGL<TextureBenchDelete>("glDeleteTextures");
    const auto bind = textureBenchGL<TextureBenchBind>("glBindTexture");
    const auto parameter = textureBenchGL<TextureBenchParameteri>("glTexParameteri");
    const auto upload = textureBenchGL<TextureBenchImage2D>("glTexImage2D");
    const auto finish = textureBenchGL<TextureBenchFinish>("glFinish");
    unsigned int name = 0;
    for (auto _ : state) {
        // The name is 0 on the first pass, so nothing is deleted; later passes delete the previous
        // texture inside the timed part, as the kyTexture run does.
        if (name)
            del(1, &name);
        gen(1, &name);
        bind(0x0DE1, name);
        parameter(0x0DE1, 0x2803, 0x812F);
        parameter(0x0DE1, 0x2802, 0x812F);
        parameter(0x0DE1, 0x2800, 0x2601);
        parameter(0x0DE1, 0x2801, 0x2601);
        upload(0x0DE1, 0, 0x1908, static_cast<int>(side), static_cast<int>(side), 0, 0x1908, 0x1401,
               image->getArray().getData());
        finish();
    }
    // Deletes the texture of the final pass, which no later pass replaces.
    del(1, &name);
    textureBenchCounters(state, side);
}
BENCHMARK(BM_gl_NewTexture)->Arg(256)->Arg(2048)->UseRealTime();

void BM_kyTexture_ContentUpdate(benchmark::State& state)
{
    if (!textureBenchReady()) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    const unsigned int side = static_cast<unsigned int>(state.range(0));
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyImage> image = textureBenchImage(side);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    // The first activation creates the texture outside the timer, leaving only updates in the
    // loop.
    texture->activate(context.get());
    const auto finish = textureBenchGL<TextureBenchFinish>("glFinish");
    long long uploads = 0;
    for (auto _ : state) {
        // Marks the pixels as changed. Without a new content ID activate has nothing to send,
        // which is the case BM_kyTexture_UpToDate measures.
        image->updateID(KY_IMAGE_FEATURE_CONTENT);
        uploads += texture->activate(context.get()) ? 1 : 0;
        finish();
    }
    texture->reBind();
    textureBenchDrain(context.get());
    // Every pass must have uploaded; a smaller count would mean that the loop timed calls which
    // did nothing.
    if (uploads != static_cast<long long>(state.iterations()))
        state.SkipWithError("an update was not uploaded");
    textureBenchCounters(state, side);
}
BENCHMARK(BM_kyTexture_ContentUpdate)->Arg(256)->Arg(2048)->UseRealTime();

void BM_gl_ContentUpdate(benchmark::State& state)
{
    if (!textureBenchReady()) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    const unsigned int side = static_cast<unsigned int>(state.range(0));
    kyRefPointer<kyImage> image = textureBenchImage(side);
    const auto gen = textureBenchGL<TextureBenchGen>("glGenTextures");
    const auto del = textureBenchGL<TextureBenchDelete>("glDeleteTextures");
    const auto bind = textureBenchGL<TextureBenchBind>("glBindTexture");
    const auto upload = textureBenchGL<TextureBenchImage2D>("glTexImage2D");
    const auto update = textureBenchGL<TextureBenchSubImage2D>("glTexSubImage2D");
    const auto finish = textureBenchGL<TextureBenchFinish>("glFinish");
    unsigned int name = 0;
    gen(1, &name);
    bind(0x0DE1, name);
    // Storage is allocated once here; the loop then overwrites the whole area under the same name.
    upload(0x0DE1, 0, 0x1908, static_cast<int>(side), static_cast<int>(side), 0, 0x1908, 0x1401,
           image->getArray().getData());
    for (auto _ : state) {
        bind(0x0DE1, name);
        update(0x0DE1, 0, 0, 0, static_cast<int>(side), static_cast<int>(side), 0x1908, 0x1401,
               image->getArray().getData());
        finish();
    }
    del(1, &name);
    textureBenchCounters(state, side);
}
BENCHMARK(BM_gl_ContentUpdate)->Arg(256)->Arg(2048)->UseRealTime();

// Measures what activate costs when the image has not changed. No glFinish is needed, as no pass
// is expected to send pixels, and a single true result turns the run into an error.
void BM_kyTexture_UpToDate(benchmark::State& state)
{
    if (!textureBenchReady()) {
        state.SkipWithError("no headless OpenGL context");
        return;
    }
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyImage> image = textureBenchImage(256);
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    texture->activate(context.get());
    long long changed = 0;
    for (auto _ : state)
        changed += texture->activate(context.get()) ? 1 : 0;
    texture->reBind();
    textureBenchDrain(context.get());
    if (changed != 0)
        state.SkipWithError("an up-to-date texture was uploaded again");
}
BENCHMARK(BM_kyTexture_UpToDate);

} // namespace
