/*
 * Records times, counts, depths or supplied values in a bounded history and plots them as a curve
 * over the view. Events from the base library reach the router, whose static counterparts look the
 * name up in one shared registry and pass the event on to the monitors found. There enter and
 * leave turn nested calls into samples, and addSample stores them and updates mean, variance and
 * scale. Drawing works on a copy of the history. Routing takes the registry's lock first and a
 * monitor's own lock second, so code holding a monitor's lock must not route events.
 */
#include "kyPerformanceMonitor.h"

#include "kyCleanupReference.h"
#include "kyContext.h"
#include "kyDynamicType.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyPerformanceSection.h"
#include "kyRefDict.h"
#include "kyState.h"
#include "kyText.h"
#include "kyTexture.h"
#include "kyTime.h"
#include "kyTraverseAction.h"

#include <cmath>
#include <cstdint>
#include <vector>

KY_DEFINE_TYPE(kyPerformanceMonitor, kyNode);

/// The base library's monitor that passes every named event on to the
/// monitors registered under that name. The library has one.
class PerfMonRouter : public kyPerformanceMonitorInterface
{
public:
    void enter(const kyString& name) override { kyPerformanceMonitor::enter(name); }
    void leave(const kyString& name) override { kyPerformanceMonitor::leave(name); }
    void addValue(const kyString& name, const kyDynamicType& value, const double& time,
                  const unsigned int& u) override
    {
        kyPerformanceMonitor::addValue(name, value, time, u);
    }
};

/// Released at the graph library's clean-up: takes the router out of the
/// base library, so that no event reaches monitors after that.
class kyPerformanceMonitorCleanup : public kyReference
{
public:
    ~kyPerformanceMonitorCleanup() override { kyPerformanceMonitor::uninstallMonitoring(); }
};

namespace {

constexpr unsigned int KY_GL_BLEND_PERFMON = 0x0BE2;
constexpr unsigned int KY_GL_ALPHA_TEST_PERFMON = 0x0BC0;
constexpr unsigned int KY_GL_LEQUAL_PERFMON = 0x0203;
constexpr unsigned int KY_GL_GREATER_PERFMON = 0x0204;
constexpr unsigned int KY_GL_SRC_ALPHA_PERFMON = 0x0302;
constexpr unsigned int KY_GL_ONE_MINUS_SRC_ALPHA_PERFMON = 0x0303;
constexpr unsigned int KY_GL_MODELVIEW_PERFMON = 0x1700;
constexpr unsigned int KY_GL_PROJECTION_PERFMON = 0x1701;
constexpr unsigned int KY_GL_TEXTURE0_PERFMON = 0x84C0;
constexpr unsigned int KY_GL_LINES_PERFMON = 0x0001;
constexpr unsigned int KY_GL_LINE_STRIP_PERFMON = 0x0003;

typedef kyRefDict<kyString, kyPerformanceMonitor> MonitorDict;

/// The name registry: 10 buckets, no growth, the last-found cache on.
struct MonitorRegistry
{
    kyMutex lock{true};
    MonitorDict monitors{10, false};
    bool enabled = true;
};

MonitorRegistry& monitorRegistry()
{
    // Never destroyed: events may still be routed while statics go away.
    static MonitorRegistry* s_registry = new MonitorRegistry;
    return *s_registry;
}

PerfMonRouter s_perfMonRouter;
const kyCleanupReference s_perfMonCleanup(new kyPerformanceMonitorCleanup(), 1);

/// Calls f on every monitor registered under name, in bucket order, each
/// distinct monitor once per run of equal entries. The bucket is walked
/// directly: stepping with find(name, previous) would cycle for a name that
/// holds A, B, A.
template <class F>
void routeToMonitors(const kyString& name, F&& f)
{
    // The lock is held while f runs, so no other thread can add or remove entries during the walk.
    // It also serialises routed enter and leave calls, which change a monitor's depth and timers
    // before taking that monitor's own lock.
    MonitorRegistry& r = monitorRegistry();
    kyBodyGuard guard(r.lock);
    if (!r.enabled || r.monitors.isEmpty())
        return;
    const unsigned int hash = MonitorDict::Traits::hash(name);
    const MonitorDict::Bucket* bucket = r.monitors.getBucket(hash % r.monitors.getHashSize());
    if (!bucket)
        return;
    kyPerformanceMonitor* previous = nullptr;
    for (MonitorDict::Bucket::Node* node = bucket->getFirstNode(); node && node->m_item; node = node->m_next) {
        MonitorDict::Entry* entry = node->m_item;
        if (entry->getHash() != hash || !MonitorDict::Traits::equal(entry->getKey(), name))
            continue;
        kyPerformanceMonitor* monitor = entry->getItem();
        if (monitor && monitor != previous)
            f(*monitor);
        // Entries A, A, B, A under the name call f on A, B and A: only a repeat directly after
        // itself is left out.
        previous = monitor;
    }
}

/// A sample as the drawing copies it (the tick marks read only the scale's
/// x, which adding samples never changes).
struct PerfMonSample
{
    double value;
    double time;
};

/// Vertical marks at every multiple of the interval between two neighbouring
/// samples. At most one mark per pixel between them (the others are
/// stepped over), and none before time 0, so that a tiny interval or a long
/// gap between samples cannot hold the render thread.
void perfMonDrawTicks(const kyPerformanceMonitor& monitor, const std::vector<PerfMonSample>& samples, float w, float h)
{
    typedef kyGraphicsAbstractionLayer GL;
    const double interval = monitor.getInterval();
    if (!(interval > 0))
        return;
    constexpr double kLargestTick = 9.0e18; // below 2^63: the truncations below stay defined
    const double pixels = std::fabs(static_cast<double>(monitor.getScale().x));
    // The cap is the pixel distance between two samples: a horizontal scale of 4 allows 4 marks
    // per gap, and anything below 1 still allows one. fmin keeps the conversion to an integer in
    // range.
    const std::uint64_t cap = pixels >= 1.0 ? static_cast<std::uint64_t>(std::fmin(pixels, 1.0e6)) : 1u;
    const kyVec2_<float>& position = monitor.getPosition();
    const kyVec3_<float>& origo = monitor.getOrigo();
    const double pixelsPerSample = monitor.getScale().x;
    const kyVec4_<float>& colour = monitor.getIntervalColor();
    GL::imp_kyColor4f(colour.x, colour.y, colour.z, colour.w);
    GL::imp_kyBegin(KY_GL_LINES_PERFMON);
    for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
        const double t0 = samples[i].time;
        const double t1 = samples[i + 1].time;
        // Skipping gaps whose times are equal, decreasing or NaN also keeps the division by t1 -
        // t0 below away from zero.
        if (!(t0 >= 0) || !(t1 > t0) || t1 / interval >= kLargestTick)
            continue;
        // Adding just under 1 rounds up, while an exact multiple stays where it is. For interval
        // 0.5 and samples at 1.2 and 2.6, the quotients 2.4 and 5.2 give first 3 and last 5: marks
        // at 1.5, 2.0 and 2.5.
        const std::uint64_t first = static_cast<std::uint64_t>(t0 / interval + 0.99999999);
        const std::uint64_t last = static_cast<std::uint64_t>(t1 / interval);
        if (first > last)
            continue;
        const std::uint64_t count = last - first + 1;
        // Rounds the division up, so the marks drawn never exceed cap: 3 marks with a cap of 2
        // give stride 2 and draw the first and the third.
        const std::uint64_t stride = (count + cap - 1) / cap;
        for (std::uint64_t k = first; k <= last; k += stride) {
            const double m = static_cast<double>(k) * interval;
            const float x = static_cast<float>(
                2.0 * (((m - t0) / (t1 - t0) + static_cast<double>(i)) * pixelsPerSample + position.x) / w + origo.x);
            // Each tick is a dash 10 pixels long, and the next starts 20 pixels higher: three
            // ticks cover 0 to 10, 20 to 30 and 40 to 50 pixels above the position.
            for (unsigned int tick = 0; tick < monitor.getIntervalTicks(); ++tick) {
                GL::imp_kyVertex3f(x, 2.0f * (20.0f * tick + position.y) / h + origo.y, origo.z);
                GL::imp_kyVertex3f(x, 2.0f * (20.0f * tick + 10.0f + position.y) / h + origo.y, origo.z);
            }
            // Leaves before k would step past last, so the unsigned sum cannot wrap round.
            if (last - k < stride)
                break;
        }
    }
    GL::imp_kyEnd();
}

} // namespace

kyPerformanceMonitor::kyPerformanceMonitor(const kyString& name)
    : kyNode(), kyMutex(true), m_maxSamples(500), m_position(0, 100), m_origo(-1, 1, 0), m_scale(1, 1),
      m_color(1, 1, 1, 1), m_scaleAverage(0), m_autoScale(0), m_averageFactor(0.01), m_varianceFactor(0.01),
      m_showAverage(1), m_label(), m_interval(0), m_intervalTicks(1), m_intervalColor(1, 0, 0, 1), m_sampleLevel(0),
      m_sampleType(KY_PERFORMANCE_MONITOR_TIME), m_samples(), m_mean(0), m_variance(0), m_spare(), m_depth(0),
      m_accumulator(0), m_timerStart(0), m_timerStop(0)
{
    setName(name);
    m_samples.setNodeRecycling(true);
    setForceRecursiveIncludeBoundary(true);
}

kyPerformanceMonitor::kyPerformanceMonitor(const kyPerformanceMonitor& other)
    : kyNode(other), kyMutex(true), m_maxSamples(other.m_maxSamples), m_position(other.m_position),
      m_origo(other.m_origo), m_scale(other.m_scale), m_color(other.m_color), m_scaleAverage(other.m_scaleAverage),
      m_autoScale(other.m_autoScale), m_averageFactor(other.m_averageFactor), m_varianceFactor(other.m_varianceFactor),
      m_showAverage(other.m_showAverage), m_label(other.m_label), m_interval(other.m_interval),
      m_intervalTicks(other.m_intervalTicks), m_intervalColor(other.m_intervalColor),
      m_sampleLevel(other.m_sampleLevel), m_sampleType(other.m_sampleType), m_samples(), m_mean(0), m_variance(0),
      m_spare(), m_depth(0), m_accumulator(0), m_timerStart(0), m_timerStop(0)
{
    // Locking needs a non-const object. The guard keeps other threads from adding samples while
    // the history and its statistics are taken over, so that they match. The copy is not in the
    // registry: it receives named events only after its own registerMonitor.
    kyPerformanceMonitor& source = const_cast<kyPerformanceMonitor&>(other);
    kyBodyGuard guard(source);
    m_samples = other.m_samples; // the samples do not ask for deep copies: shared
    m_samples.setNodeRecycling(true);
    m_spare = other.m_spare.get();
    m_mean = other.m_mean;
    m_variance = other.m_variance;
    m_depth = other.m_depth;
    m_accumulator = other.m_accumulator;
    m_timerStart = other.m_timerStart;
    m_timerStop = other.m_timerStop;
}

kyPerformanceMonitor::~kyPerformanceMonitor() = default;

kyReference* kyPerformanceMonitor::clone() const
{
    return new kyPerformanceMonitor(*this);
}

kyActionStage kyPerformanceMonitor::useActionStage(kyTraverseAction* /*action*/, kyContext* /*context*/)
{
    return 3;
}

// --- Samples ------------------------------------------------------------------

void kyPerformanceMonitor::addValue(const kyDynamicType& value, const double& time, const unsigned int& /*u*/)
{
    // Numbers are taken as they are, strings are parsed with a point as decimal sign, and 64-bit
    // integers may lose low digits above 2 to the power 53. A value of another type adds no
    // sample. The conversion is finished before the lock is taken.
    double x;
    if (value.is(kyDynTagNum))
        x = value.getNumber();
    else if (value.is(kyDynTagStr))
        x = value.getString().real('.');
    else if (value.is(kyDynTagLLNum))
        x = static_cast<double>(kyDynamicTypeInt64(value).getInt64());
    else
        return;
    kyBodyGuard guard(*this);
    addSample(x, time);
}

/// The caller holds the monitor's lock.
void kyPerformanceMonitor::addSample(double x, double time)
{
    kyRefPointer<kyPerformanceMonitorValue> sample;
    if (m_spare) {
        sample = m_spare.get();
        m_spare = nullptr;
    } else {
        sample = new kyPerformanceMonitorValue();
    }
    sample->m_value = x;
    // A negative time asks for the current clock; enter and leave pass -1 for this.
    sample->m_time = time >= 0 ? time : kyTime::systemSeconds();
    m_samples.append(sample.get());
    // A loop, because the limit may have been lowered: with 500 samples held and a new limit of
    // 100, the next sample drops 401, of which the last becomes the spare.
    while (m_samples.getSize() > m_maxSamples) {
        kyRefPointer<kyPerformanceMonitorValue> oldest(m_samples.getFirst());
        m_samples.removeFirst();
        m_spare = oldest.get();
    }

    // The deviation is measured from the mean before this sample, so the variance must be updated
    // first. From mean 0 and variance 0 with both factors 0.01, a value of 10 gives variance 1 and
    // mean 0.1.
    m_variance = (x - m_mean) * (x - m_mean) * m_varianceFactor + (1.0 - m_varianceFactor) * m_variance;
    m_mean = (1.0 - m_averageFactor) * m_mean + m_averageFactor * x;
    // A variance factor above 1 can make the variance negative: the scale then stays.
    if (m_autoScale && m_variance > 0) {
        // One standard deviation is drawn 5 pixels high: a variance of 4 gives a vertical scale of
        // 2.5.
        const double sd = std::sqrt(m_variance);
        if (sd > 0)
            m_scale.y = static_cast<float>(5.0 / sd);
    }
}

// Measures at one nesting depth and sums over the outermost pass. With sample level 1 and time
// sampling, the outer enter resets the sum, each enter at depth 1 starts the timer, its leave adds
// the time, and the outer leave stores one sample. With counting, three enters at depth 1 give the
// sample 3. Level 0 covers the whole outer pass.
void kyPerformanceMonitor::enter()
{
    if (m_depth == 0)
        m_accumulator = 0;
    if (m_depth == m_sampleLevel) {
        if (m_sampleType == KY_PERFORMANCE_MONITOR_TIME)
            m_timerStart = m_timerStop = kyTime::systemSeconds();
        else if (m_sampleType == KY_PERFORMANCE_MONITOR_COUNT)
            m_accumulator += 1;
    }
    // The depth is sampled before it rises here and after it falls in leave, so two nested pairs
    // record 0, 1, 1, 0.
    if (m_sampleType == KY_PERFORMANCE_MONITOR_DEPTH) {
        kyBodyGuard guard(*this);
        addSample(m_depth, -1);
    }
    ++m_depth;
}

void kyPerformanceMonitor::leave()
{
    // A leave without an enter is ignored, so the depth never drops below zero.
    if (m_depth == 0)
        return;
    --m_depth;
    // Compared after the decrement, so that it matches the enter that started the timer, which
    // compared before its increment.
    if (m_depth == m_sampleLevel && m_sampleType == KY_PERFORMANCE_MONITOR_TIME) {
        m_timerStop = kyTime::systemSeconds();
        m_accumulator += m_timerStop - m_timerStart;
    }
    if (m_sampleType == KY_PERFORMANCE_MONITOR_DEPTH) {
        kyBodyGuard guard(*this);
        addSample(m_depth, -1);
    } else if (m_depth == 0) {
        kyBodyGuard guard(*this);
        addSample(m_accumulator, -1);
    }
}

double kyPerformanceMonitor::getLastSampleTime()
{
    kyBodyGuard guard(*this);
    const kyPerformanceMonitorValue* last = m_samples.getLast();
    return last ? last->m_time : 0.0;
}

double kyPerformanceMonitor::getLastSampleValue()
{
    kyBodyGuard guard(*this);
    const kyPerformanceMonitorValue* last = m_samples.getLast();
    return last ? last->m_value : 0.0;
}

unsigned int kyPerformanceMonitor::getSampleCount()
{
    kyBodyGuard guard(*this);
    return m_samples.getSize();
}

double kyPerformanceMonitor::getMean()
{
    kyBodyGuard guard(*this);
    return m_mean;
}

double kyPerformanceMonitor::getVariance()
{
    kyBodyGuard guard(*this);
    return m_variance;
}

// --- Registry and routing -----------------------------------------------------

void kyPerformanceMonitor::registerMonitor(const kyString& name)
{
    MonitorRegistry& r = monitorRegistry();
    kyBodyGuard guard(r.lock);
    r.monitors.enter(name, this);
}

void kyPerformanceMonitor::unregisterMonitor()
{
    MonitorRegistry& r = monitorRegistry();
    kyBodyGuard guard(r.lock);
    // The last entry may hold the last reference: the monitor stays alive
    // until the walk is done (and is freed here when nothing else holds it).
    kyRefPointer<kyPerformanceMonitor> self;
    // Removes one entry per pass and then starts a new iterator, as the dictionary has changed
    // under the old one. A monitor under two names takes three passes, the last finding nothing.
    for (;;) {
        kyString key;
        bool found = false;
        kyDictIterator<kyString, kyPerformanceMonitor> it(r.monitors);
        while (kyDictEntry<kyString, kyPerformanceMonitor>* entry = it.next()) {
            if (entry->getItem() == this) {
                key = entry->getKey();
                found = true;
                break;
            }
        }
        if (!found)
            break;
        // Taken only when an entry was found; a monitor that nothing references yet would
        // otherwise be freed when self goes away.
        if (!self)
            self = this;
        r.monitors.remove(key, this);
    }
}

void kyPerformanceMonitor::enter(const kyString& name)
{
    routeToMonitors(name, [](kyPerformanceMonitor& m) { m.enter(); });
}

void kyPerformanceMonitor::leave(const kyString& name)
{
    routeToMonitors(name, [](kyPerformanceMonitor& m) { m.leave(); });
}

void kyPerformanceMonitor::addValue(const kyString& name, const kyDynamicType& value, const double& time,
                                    const unsigned int& u)
{
    routeToMonitors(name, [&](kyPerformanceMonitor& m) { m.addValue(value, time, u); });
}

void kyPerformanceMonitor::installMonitoring()
{
    kyPerformanceMonitorInterface::setPerformanceMonitor(&s_perfMonRouter);
}

void kyPerformanceMonitor::uninstallMonitoring()
{
    kyPerformanceMonitorInterface::setPerformanceMonitor(nullptr);
}

void kyPerformanceMonitor::setEnabledMonitoring(bool on)
{
    MonitorRegistry& r = monitorRegistry();
    kyBodyGuard guard(r.lock);
    // Affects routing by name only; calls made directly on a monitor still record.
    r.enabled = on;
}

bool kyPerformanceMonitor::getEnabledMonitoring()
{
    MonitorRegistry& r = monitorRegistry();
    kyBodyGuard guard(r.lock);
    return r.enabled;
}

// --- Drawing ------------------------------------------------------------------

void kyPerformanceMonitor::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser() || !context)
        return;
    // The samples are copied under the lock and drawn after it, so threads
    // adding values wait for a copy, not for a whole drawing. The copy lives
    // per thread: steady drawing allocates nothing.
    thread_local std::vector<PerfMonSample> samples;
    double mean;
    kyVec2_<float> scale; // auto-scale changes it with each sample
    {
        kyBodyGuard guard(*this);
        if (m_samples.isEmpty())
            return;
        samples.clear();
        for (kyList<kyPerformanceMonitorValue>::Node* n = m_samples.getFirstNode(); n; n = n->m_next)
            samples.push_back({n->m_item->m_value, n->m_item->m_time});
        mean = m_mean;
        scale = m_scale;
    }
    typedef kyGraphicsAbstractionLayer GL;
    const float w = static_cast<float>(context->getViewportWidth() ? context->getViewportWidth() : 1);
    const float h = static_cast<float>(context->getViewportHeight() ? context->getViewportHeight() : 1);

    // The context keeps its own record of the graphics state. Each change made directly is entered
    // there too, or later drawing would rely on outdated values.
    if (!context->getBlendEnabled()) {
        GL::imp_kyEnable(KY_GL_BLEND_PERFMON);
        GL::imp_kyDepthFunc(KY_GL_LEQUAL_PERFMON);
        context->setBlendEnabled(1);
        context->setDepthFunction(KY_GL_LEQUAL_PERFMON);
    }
    GL::imp_kyBlendFunc(KY_GL_SRC_ALPHA_PERFMON, KY_GL_ONE_MINUS_SRC_ALPHA_PERFMON);
    if (!context->getAlphaTestEnabled()) {
        GL::imp_kyEnable(KY_GL_ALPHA_TEST_PERFMON);
        context->setAlphaTestEnabled(1);
    }
    GL::imp_kyAlphaFunc(KY_GL_GREATER_PERFMON, 0.0f);
    kyArray<kyTexture*>& textures = context->getActiveTextures();
    if (textures.getSize() > 0)
        textures[0] = nullptr;
    GL::imp_kyActiveTexture(KY_GL_TEXTURE0_PERFMON);
    kyTexture::deactivate(context);
    // Identity matrices let the vertices be given in normalised view coordinates. Each push has
    // its pop after the label is drawn.
    GL::imp_kyMatrixMode(KY_GL_PROJECTION_PERFMON);
    GL::imp_kyPushMatrix();
    GL::imp_kyLoadIdentity();
    GL::imp_kyMatrixMode(KY_GL_MODELVIEW_PERFMON);
    GL::imp_kyPushMatrix();
    GL::imp_kyLoadIdentity();

    GL::imp_kyColor4f(m_color.x, m_color.y, m_color.z, m_color.w);
    GL::imp_kyBegin(KY_GL_LINE_STRIP_PERFMON);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double v = m_scaleAverage ? samples[i].value - mean : samples[i].value;
        // Samples are spaced by index, not by time: in a view 1000 pixels wide, with scale 1,
        // position 0 and origin -1, sample 250 lies at 2 * 250 / 1000 - 1 = -0.5.
        GL::imp_kyVertex3f(2.0f * (static_cast<float>(i) * scale.x + m_position.x) / w + m_origo.x,
                           static_cast<float>(2.0 * (m_position.y + scale.y * v) / h + m_origo.y), m_origo.z);
    }
    GL::imp_kyEnd();

    if (m_interval != 0)
        perfMonDrawTicks(*this, samples, w, h);

    if (!m_label.isEmpty() || m_showAverage) {
        kyRefPointer<kyText> text(new kyText(kyString()));
        text->setColor(m_color);
        text->useMaskColor(true);
        if (m_showAverage)
            text->format(kyString("%s:%f"), m_label, mean);
        else
            text->format(kyString("%s"), m_label);
        // The label sits 16 pixels above the curve's base line and shows the mean copied along
        // with the samples, so both belong to the same moment.
        text->renderText(context, kyVec3_<float>(2.0f * m_position.x / w + m_origo.x,
                                                 2.0f * (m_position.y + 16.0f) / h + m_origo.y, m_origo.z));
    }

    GL::imp_kyMatrixMode(KY_GL_PROJECTION_PERFMON);
    GL::imp_kyPopMatrix();
    GL::imp_kyMatrixMode(KY_GL_MODELVIEW_PERFMON);
    GL::imp_kyPopMatrix();
    // The calls above changed graphics state directly, so the record of the active state no longer
    // holds.
    kyState::invalidateActiveState(context);
}
