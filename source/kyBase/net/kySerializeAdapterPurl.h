#ifndef KYSERIALIZEADAPTERPURL_H
#define KYSERIALIZEADAPTERPURL_H

#include "kyBaseExport.h"
#include "kyPipe.h"
#include "kyRefDict.h"
#include "kySerializeAdapter.h"
#include "kySerializeURLFactory.h"
#include "kyThreadData.h"

/// The adapter of a "purl:" URL: the content of a URL of another process,
/// held in memory (a FIFO queue adapter). Reading yields the fetched
/// content, writing collects new content; when the server admitted a save,
/// flush (also run by the destructor) sends the content back with command 3
/// over the calling thread's own write-back pipe.
///
/// A write-back keeps its content until the server answers OK: a failed
/// connect, a refusal or a lost answer set the adapter's error (and report
/// at level 0x4000: "Failed to open '%s' for write on purl:%s", with
/// " Error:%s" and the server's text after a refusal), and a later flush
/// tries again. The shared-instance operations go to the content adapter.
class KYBASE_EXPORT kySerializeAdapterPurl : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// Takes a reference to data and copies its URL parts, flags and
    /// password when it is not null.
    explicit kySerializeAdapterPurl(kySerializeAdapter* data);
    /// Flushes, then releases the content.
    ~kySerializeAdapterPurl() override;

    using kySerializeAdapter::read;
    using kySerializeAdapter::write;

    void flush() override;

    kyRefInstanceDictionary& getRefInstanceDictionary() override;
    kyRefInstanceArray& getRefInstanceArray() override;
    unsigned int getNewSharedInstanceID() override;
    void clearSharedRefs() override;

    bool getSaveEnabled() const { return m_saveEnabled; }
    void setSaveEnabled(const bool& on) { m_saveEnabled = on; }
    const kyString& getPipeName() const { return m_pipeName; }
    void setPipeName(const kyString& name) { m_pipeName = name; }
    /// The URL on the serving side.
    const kyString& getRemoteURL() const { return m_url; }
    void setRemoteURL(const kyString& url) { m_url = url; }
    /// The password handed to the serving side's URL factory.
    const kyString& getRemotePassword() const { return m_remotePassword; }
    void setRemotePassword(const kyString& password) { m_remotePassword = password; }
    /// The flags of the request, handed to the serving side.
    unsigned long long getRemoteFlags() const { return m_remoteFlags; }
    void setRemoteFlags(const unsigned long long& flags) { m_remoteFlags = flags; }
    /// The pipe options (after "?" in the pipe part).
    const kyString& getPipeOptions() const { return m_options; }
    void setPipeOptions(const kyString& options) { m_options = options; }
    kySerializeAdapter* getDataAdapter() const { return m_data.get(); }

protected:
    /// A new content adapter (the old one is released), copied from as in
    /// the constructor.
    void setAdapter(kySerializeAdapter* data);

    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;

private:
    bool m_saveEnabled;
    kyString m_pipeName;
    kyString m_url;
    kyString m_remotePassword;
    unsigned long long m_remoteFlags;
    kyString m_options;
    kyRefPointer<kySerializeAdapter> m_data;
};

/// The URL manager of "purl:pipe name[?pipe options],URL", registered when
/// the library loads (a level-0 clean-up reference unregisters it). It
/// connects the calling thread's pipe of that name (one per thread and
/// name, kept connected for later requests) to the kyPipeURLServer waiting
/// under it, asks for the content (input) and for leave to save (output),
/// and returns a kySerializeAdapterPurl.
///
/// Pipe option "retry" (tenths of a second, default 30) is the time-out of
/// every answer; the options also go to the pipe's connect. Failures:
/// errorType 6 and "Wrong syntax in (purl:name,url) adapter arguments (%s)"
/// without a comma; 4 and "Could not connect to pipe '%s,%s'" when the pipe
/// does not connect; 5 when no fitting answer comes (the pipe is then
/// disconnected) or the content does not arrive; the server's code and
/// "Could not open URL '%s' on purl '%s' : Error '%s'" for a refusal.
/// Messages (level 0x4000) unless flag 0x1; flag 0x8 silences the progress
/// of the transfer.
class KYBASE_EXPORT PurlURLManagerInterface : public kySerializeURLManagerInterface
{
public:
    PurlURLManagerInterface();
    ~PurlURLManagerInterface() override;

    /// Unregisters from "purl:"; true.
    bool releaseRefs() override;

    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long flags,
                                      const kyString& password, kyString* errorText,
                                      kySerializeAdapterError* errorType) override;

private:
    kyThreadData<kyRefDict<kyString, kyPipe>> m_pipes;
};

#endif
