#ifndef KYDBMANAGERSUITE_H
#define KYDBMANAGERSUITE_H

// A test suite around one database manager: the manager is made and
// registered for the whole suite and unregistered and released after it.
// With image managers, those are set up for the suite too and the image cache
// is emptied after each test, so textures never leak from one test into the
// next.

#include "kyDbManager.h"
#include "kyImageLibrary.h"
#include "kyImageManager.h"

#include <gtest/gtest.h>

template <class Manager, bool WithImageManagers = true>
class kyDbManagerSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (WithImageManagers)
            kyInitializeImageManagers();
        s_manager = new Manager();
        s_manager->ref();
        kyDbManager::registerManager(s_manager);
    }
    static void TearDownTestSuite()
    {
        kyDbManager::unregisterManager(s_manager);
        s_manager->unref();
        s_manager = nullptr;
        if (WithImageManagers)
            kyUninitializeImageManagers();
    }
    void TearDown() override
    {
        if (WithImageManagers)
            kyImageManager::clearCachedImages(true);
    }

    static inline Manager* s_manager = nullptr;
};

#endif
