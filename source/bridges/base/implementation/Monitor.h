#ifndef MONITOR_H
#define MONITOR_H

// The performance monitor a host installs: every monitor event becomes one
// text record, written to the adapter of a URL as the text's bytes and a
// zero byte:
//
//   "ent %s"                   a section entered (name)
//   "lea %s"                   a section left (name)
//   "logv,%s,%d,%f,%.3f,%s"    a "num" value: name, id, number, time, "x"
//   "logd,%s,%d,%s,%.3f,%s"    any other value: name, id, its text form
//                              (asString(true, true, "data")), time, "x"
//
// The time of a value is the one given, or, for -1, the seconds since the
// monitor was made. A monitor whose URL did not open writes nothing and
// formats nothing.
//
// One record is one adapter write under the monitor's own lock, so records
// of two threads never interleave, whatever the adapter does with
// concurrent writes.

#include "kyMutex.h"
#include "kyPerformanceSection.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kySerializeAdapter.h"

class Monitor : public kyPerformanceMonitorInterface, public kyReference
{
public:
    /// Opens url (already key-expanded) for output; the creation time is now.
    explicit Monitor(const kyString& url);
    ~Monitor() override;

    void enter(const kyString& name) override;
    void leave(const kyString& name) override;
    void addValue(const kyString& name, const kyDynamicType& value, const double& time,
                  const unsigned int& id) override;

    /// Installs a new monitor writing to url, or with null removes the
    /// installed one. The new monitor becomes the system's monitor before
    /// the previous one is released, and the system's monitor routing lets
    /// no call run inside the previous one by then: a replaced monitor is
    /// freed only when no call is in flight in it. Installations are
    /// serialised.
    static void install(const kyString* url);

    /// The installed monitor is shared, never copied.
    bool useDeepCopy() const override { return false; }

    bool hasAdapter() const { return m_adapter.valid(); }

private:
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    /// The text and its zero byte in one write.
    void writeRecord(const kyString& text);

    kyRefPointer<kySerializeAdapter> m_adapter;
    double m_creationTime;
    kyMutex m_writeLock;
};

#endif
