#ifndef KYDISTRIBUTORADAPTERWRITE_H
#define KYDISTRIBUTORADAPTERWRITE_H

#include "kyBaseExport.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterQueue.h"
#include "kyString.h"

/// What a "remote:" write gives: a queue that collects the written bytes and,
/// when the adapter goes, sends them to the server as one file-data frame
/// (stored there under the URL). Without a working connection at that moment
/// the file is not sent and the warning "Remote file %s not sent: no
/// connection" is logged.
class KYBASE_EXPORT kyDistributorAdapterWrite : public kySerializeAdapterQueue
{
public:
    kyDistributorAdapterWrite();
    /// Sends the file (see the class comment).
    ~kyDistributorAdapterWrite() override;

    /// The connection, the file's URL (without the scheme) and the flags.
    void setTarget(kySerializeAdapter* connection, const kyString& url, unsigned long long flags);

private:
    kyRefPointer<kySerializeAdapter> m_connection;
    kyString m_url;
    unsigned long long m_flags;
};

#endif
