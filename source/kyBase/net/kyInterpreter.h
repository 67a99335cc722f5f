#ifndef KYINTERPRETER_H
#define KYINTERPRETER_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"
#include "kyThread.h"

class kySerializeAdapterMux;

/// A byte sink between an interpreter and the party it talks to: received
/// bytes go into an interpreter through it, replies come back through it.
/// Not reference counted. The two push defaults are written in terms of
/// each other, so every implementation overrides at least one of them.
class KYBASE_EXPORT kyInterpreterDataInterface
{
public:
    virtual ~kyInterpreterDataInterface();
    /// Pushes a block of that one byte.
    virtual void push(unsigned char byte);
    /// Pushes the bytes one at a time, in order.
    virtual void push(unsigned char* data, unsigned int length);
    /// The sender is done; nothing here.
    virtual void quit();
    /// The interpreter's cycle that pushed a reply has ended: a sink that
    /// gathers the pieces of one reply sends them now. Nothing here.
    virtual void flush();
};

/// A thread that evaluates one grammar rule (the start rule, "main") per
/// cycle against the bytes pushed into it, waiting for more whenever the
/// rule needs them, and reports each cycle's outcome to onOK, onNoMatch or
/// onError. After a cycle that did not end OK (and skipToLF set), the input
/// up to and including the next line feed is discarded.
///
/// The input is a kySerializeAdapterMux read by the token reader this class
/// is: any thread may push, only the interpreter thread reads. Replies go out
/// through the response interface, which the owner sets before run(); it is
/// not owned. A plain kyInterpreter knows no grammar: parseRule answers No
/// Match. Protocol interpreters derive from kyParserFunction<T, kyInterpreter>.
///
/// quit() closes the input for good (a waiting read returns at once), asks
/// the thread to stop and passes quit() on to the response interface.
/// Destruction stops the thread and waits for it, but only after the parts
/// of derived classes are gone: an owner calls quitAndWait() before it
/// releases a running interpreter, and a derived class whose rules or hooks
/// use its own members calls quitAndWait() (or shutdownInterpreter()) first
/// in its destructor.
class KYBASE_EXPORT kyInterpreter : public kyReference, public kyInterpreterDataInterface, public kyThread, public kyBasicParser
{
    KY_DECLARE_TYPE()

public:
    kyInterpreter();
    ~kyInterpreter() override;

    /// Interpreters are threads: pointer copies share them.
    bool useDeepCopy() const override { return false; }

    /// Evaluates the named rule; here No Match without reading.
    virtual kyParseResult parseRule(const kyString& name);

    using kyInterpreterDataInterface::push;
    /// Queues the byte for the interpreter thread.
    void push(unsigned char byte) override;
    /// Queues the block in one piece; a block of 0 bytes changes nothing.
    void push(unsigned char* data, unsigned int length) override;
    /// Closes the input (a read in progress returns at once), asks the thread
    /// to stop without waiting and calls the response interface's quit().
    void quit() override;

    /// The receiver of replies and of quit (null allowed); no reference taken.
    void setResponseInterface(kyInterpreterDataInterface* iface) { m_responseInterface = iface; }
    kyInterpreterDataInterface* getResponseInterface() const { return m_responseInterface; }

    const kyString& getStartRuleName() const { return m_startRuleName; }
    void setStartRuleName(const kyString& name) { m_startRuleName = name; }
    const bool& getSkipToLF() const { return m_skipToLF; }
    void setSkipToLF(const bool& on) { m_skipToLF = on; }

    /// The input queue.
    kySerializeAdapterMux* getInputAdapter() const { return m_inputAdapter.get(); }

    /// Grammar function: quit() through the data interface, then OK.
    kyParseResult fQuit();

    /// The three steps of quit() followed by a wait until the thread has
    /// left its body (at once on the interpreter thread itself).
    void quitAndWait();

    /// The response interface of the interpreter whose cycle hook (onOK,
    /// onNoMatch, onError) runs on the calling thread; null elsewhere. A
    /// sink pushed to from there may hold the pieces until its flush(),
    /// which the cycle calls when the hook returns.
    static kyInterpreterDataInterface* getReplyingInterface();

protected:
    virtual void onNoMatch() {}
    virtual void onError() {}
    virtual void onOK() {}

    /// The cycle loop (see the class notes).
    void process() override;

    /// Closes the input, asks the thread to stop and waits until it has left
    /// its body. The response interface is not called.
    void shutdownInterpreter();

    kyString m_startRuleName;
    bool m_skipToLF;
    kyRefPointer<kySerializeAdapterMux> m_inputAdapter;
    kyInterpreterDataInterface* m_responseInterface;

private:
    kyInterpreter(const kyInterpreter&) = delete;
    kyInterpreter& operator=(const kyInterpreter&) = delete;
};

#endif
