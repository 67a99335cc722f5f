#ifndef KYSERIALIZEURLFACTORY_H
#define KYSERIALIZEURLFACTORY_H

#include "kySerializeAdapter.h"
#include "kyThreadSafeReference.h"

/// A handler of URL schemes, registered with
/// kySerializeAdapter::registerURLManager under a scheme such as "dummy:".
/// The URL factory asks the managers of a URL's scheme in registration
/// order before any built-in scheme.
class KYBASE_EXPORT kySerializeURLManagerInterface : public kyThreadSafeReference
{
    KY_DECLARE_TYPE()

public:
    /// A new adapter for url (not yet referenced), or null. The arguments
    /// are those the factory was given; the manager may write errorText and
    /// errorType (each may be null) and sends no message when flags carry
    /// KY_ADAPTER_FLAG_QUIET.
    virtual kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action,
                                              unsigned long long flags, const kyString& password,
                                              kyString* errorText, kySerializeAdapterError* errorType) = 0;
};

/// "dummy:n": a readable queue of n random bytes; refuses output.
class KYBASE_EXPORT DummyURLManagerInterface : public kySerializeURLManagerInterface
{
public:
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long flags,
                                      const kyString& password, kyString* errorText,
                                      kySerializeAdapterError* errorType) override;
    /// Unregisters from "dummy:" so that the clean-up can release it.
    bool releaseRefs() override;
};

/// "null:anything": an adapter without data.
class KYBASE_EXPORT NullURLManagerInterface : public kySerializeURLManagerInterface
{
public:
    kySerializeAdapter* getURLAdapter(const kyString& url, kySerializeAction action, unsigned long long flags,
                                      const kyString& password, kyString* errorText,
                                      kySerializeAdapterError* errorType) override;
    /// Unregisters from "null:" so that the clean-up can release it.
    bool releaseRefs() override;
};

/// True when url opens for reading. The URL is opened quietly with the
/// option "exist=yes" added, which tells handlers that only existence is asked.
KYBASE_EXPORT bool kyURLExist(const kyString& url);

/// Copies everything readable from the source URL into the destination URL.
/// On failure error (may be null) receives the reason; false.
KYBASE_EXPORT bool copyAdapters(const kyString& destination, const kyString& source, kyString* error);
KYBASE_EXPORT bool copyAdapters(const kyString& destination, const kyString& source, kyString* error,
                                unsigned long long destinationFlags, unsigned long long sourceFlags);
/// Copies everything readable from source into destination (which is not
/// flushed). False, with the adapter's error text, when either reports an error.
KYBASE_EXPORT bool copyAdapters(kySerializeAdapter* destination, kySerializeAdapter* source, kyString* error);

#endif
