#ifndef KYDISTRIBUTORWORK_H
#define KYDISTRIBUTORWORK_H

#include "kyBaseExport.h"
#include "kyBatchManager.h"
#include "kyDynamicType.h"
#include "kyGUID.h"
#include "kyString.h"

class kyDistributor;
class kyDistributorCommandWork;

/// One work item of a distributor node: on a worker thread it loads the
/// module (the record's name with "64" appended), calls the method with the
/// four received arguments and six of the node's (worker index, host, whether
/// the host is this one, the service, the service directory, void), and
/// sends a work result on the node's connection. Result texts: "" on success,
/// "Error loading module (%s):%s", "Error in module (%s) at exec (%s) : %s",
/// "kyBaseError:" and the error string, "Unknown exception", and "Refused
/// module name (%s)" for a name that is not plain (a path or a scheme).
class KYBASE_EXPORT kyDistributorWork : public kyBatchWork
{
public:
    kyDistributorWork();
    /// The fields of the work record.
    explicit kyDistributorWork(const kyDistributorCommandWork& record);
    ~kyDistributorWork() override;

    void work() override;
    /// Sends the work result with this text on the service's current connection.
    bool sendResult(const kyString& result);

    kyString m_module;
    kyString m_method;
    kyDynamicType m_argument1;
    kyDynamicType m_argument2;
    kyDynamicType m_argument3;
    kyDynamicType m_argument4;
    kyGUID m_workId;
    double m_issueTime;
    double m_latency;
    double m_startTime;
    kyDynamicType m_result;
    kyString m_host;
    /// The node that received the work; not counted (it outlives its items).
    kyDistributor* m_service;
};

/// True when name is a plain module name: not empty, no "/", "\", ":" or "..".
KYBASE_EXPORT bool kyIsPlainDistributorModuleName(const kyString& name);

#endif
