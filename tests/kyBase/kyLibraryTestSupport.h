#ifndef KYLIBRARYTESTSUPPORT_H
#define KYLIBRARYTESTSUPPORT_H

// What the tests of every library's version check and library reference
// share: a table row of the check and the expectations on its outcome and on
// the reference's handle.

#include "kyLibReference.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <string>
#include <vector>

namespace kyTestSupport {

/// One required version and what the check does with it.
struct LibraryVersionCase : NamedRow
{
    int major, minor, patch;
    const char* error;  ///< the fatal error's text, null when none
    const char* notice; ///< the notice's text, null when none is sent
};

/// Runs check on the row's version: the fatal error it throws and the one
/// notice it sends (or none, and no message about library versions) are the
/// row's.
inline void expectLibraryVersionOutcome(const std::function<void(int, int, int)>& check,
                                        const LibraryVersionCase& row)
{
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    const std::string error = fatalText([&] { check(row.major, row.minor, row.patch); });
    EXPECT_EQ(error, row.error ? row.error : "<no error>");
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    if (row.notice) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, row.notice);
        EXPECT_EQ(lines[0].level, KY_MESSAGE_NOTICE);
    } else {
        for (const kyMessageCapture::Line& line : lines)
            EXPECT_EQ(line.text.find("library version"), std::string::npos) << line.text;
    }
}

/// The reference is the caller's only one and holds the handle of the
/// loaded library that holds address, whose file name contains file.
inline void expectReferencePinsLibrary(kyLibReference* reference, const void* address, const char* file)
{
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->getRef(), 1u);
    ASSERT_NE(reference->getHandle(), nullptr);
    Dl_info info;
    ASSERT_NE(dladdr(address, &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find(file), std::string::npos) << info.dli_fname;
    void* own = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(own, reference->getHandle());
    if (own)
        dlclose(own);
}

} // namespace kyTestSupport

#endif
