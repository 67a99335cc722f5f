// The model cache of kyDbManager: kyd copies of loaded scenes. It writes the
// system's own kyd format, which no manager serves yet, so the cache holds
// nothing: loads find no copy and write none.

#include "kyDbManager.h"

bool kyDbManager::createCachedModel(const kyString& /*url*/, unsigned long long /*flags*/, kyNode* /*node*/)
{
    return false;
}

kyNode* kyDbManager::loadCachedModel(const kyString& /*url*/, unsigned long long /*flags*/)
{
    return nullptr;
}
