#ifndef KYDBMANAGER_XFR_H
#define KYDBMANAGER_XFR_H

#include "kyDbExport.h"
#include "kyDbManager.h"

/// The format manager of xfr files (extension "xfr", version 93): text
/// descriptions of keyframed structure models. The manager only validates:
/// loadDB checks the stream against the xfr grammar (kyXfrReader) and the
/// stated format version 0.93, and returns null for every stream, valid or
/// not. A stream that does not validate gives one warning (0x4000):
///   "XFR Parser Error:%s at (L:%d,C:%d) -> %s" (error text, line, column,
///   context) when the evaluation set an error text, else
///   "XFR Parser Error at (L:%d,C:%d) -> %s";
/// line and column (from 0) are where the evaluation stopped, the context is
/// the text from there up to the first zero byte or the end, cut to 50
/// characters, followed by "....". A command that the grammar engine has to
/// give back after reading more than its 50,000-character history ends in the
/// fatal "Too Large Pushback in basic parser", thrown out of loadDB. There is
/// no writer; the manager holds no state between loads.
class KYDB_EXPORT kyDbManager_xfr : public kyDbManager
{
public:
    kyDbManager_xfr() = default;
    ~kyDbManager_xfr() override;

    /// Validates the stream from its current position; always null.
    kyNode* loadDB(kySerializeAdapter* adapter) override;
    /// "xfr".
    kyString getExtensions() const override;
    /// 93 for any extension.
    unsigned int getVersion(const kyString& extension) const override;
};

#endif
