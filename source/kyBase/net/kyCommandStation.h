#ifndef KYCOMMANDSTATION_H
#define KYCOMMANDSTATION_H

#include "kyBaseExport.h"
#include "kyEvent.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyString.h"
#include "kyThread.h"

#include <deque>
#include <string>

class kySerializeAdapter;

/// A line-oriented command input over any stream the URL factory opens
/// ("con:", the process console, by default). The station thread polls the
/// stream every 200 ms, assembles received characters into lines (echo and
/// backspace editing), writes the prompt "\n> " and queues each line ended
/// by a carriage return. exec(), called by the application at its own pace,
/// hands the queued lines, oldest first, to onCommand on the caller's
/// thread; here onCommand answers "\r\n", the line and "\r". A line longer
/// than a text holds is dropped and answered "Line too long, refused"; a
/// command that fails with the system's error is answered with its text.
///
/// Input is taken only while enabled: a line end, a line feed (the rest of
/// that pass), the prompt and every message disable it until a later pass
/// that ends no line enables it again; bytes that arrive meanwhile are lost.
///
/// A pass asks the stream how many bytes wait: a network stream is best
/// opened without blocking reads ("tcp:host:port?blocking=no"), since a
/// blocking one makes that question wait for data.
///
/// The station lock guards the stream, the line, the queue and the flags
/// and serialises every write; it is held while commands run (it is
/// recursive, so a command may write with message()).
class KYBASE_EXPORT kyCommandStation : public kyThread
{
public:
    /// Opens url (see open); the thread is not started.
    explicit kyCommandStation(kyString url = "con:", bool echo = true);
    /// Stops the thread and waits for it.
    ~kyCommandStation() override;

    /// Asks the reader to stop and wakes it from its pause between passes,
    /// so that it ends at once; with wait, waits until it has.
    void stop(bool wait = false) override;

    /// Switches to the stream at url (read and write; the held one is
    /// released, also when url cannot be opened), stores echo, disables
    /// input and sets the prompt pending. The line being typed and the
    /// queued lines stay. True when a stream was opened.
    bool open(kyString url, bool echo);
    /// Runs the queued lines through onCommand, oldest first, each removed
    /// after its call. False at once when onCommand returns false (the later
    /// lines stay queued); with the queue empty, true, or once it has been
    /// emptied, whether the station thread is running.
    bool exec();
    /// Writes text's bytes to the stream (nothing without one) and disables input.
    void message(const kyString& text);

    /// The URL of the stream (as given to open).
    const kyString& getURL() const { return m_url; }

protected:
    /// One command line, under the station lock on exec's thread.
    virtual bool onCommand(const kyString& line);
    /// The reader loop.
    void process() override;
    /// One pass of the reader loop, under the station lock: takes every byte
    /// the stream holds now (see the class notes). The loop runs it every
    /// 200 ms; callable without the thread.
    void readPass();

    kyRefPointer<kySerializeAdapter> m_adapter;
    kyMutex m_stationLock;
    /// Fired by stop: ends the reader's pause between passes.
    kyEvent m_wake;

private:
    kyString m_url;
    /// The line being typed (bytes; a text once it ends).
    std::string m_line;
    std::deque<kyString> m_commands;
    bool m_echo;
    bool m_inputEnabled;
    bool m_promptPending;
    /// The line being typed passed what a text holds: its bytes are dropped
    /// up to its carriage return, which refuses it.
    bool m_lineTooLong;
};

#endif
