/*
 * Checks when SharedLibrary accepts a path, when its image leaves the process, and how
 * runOncePerProcess remembers success. The tests ask the loader itself whether an image is
 * present, instead of relying on the wrapper's own state. Loaded images and markers belong to the
 * whole process, so the order of steps within a test matters.
 */
#include <platform/SharedLibrary.h>

#include <support/TempHome.h>
#include <support/TestPaths.h>

#include <dlfcn.h>

namespace
{
class SharedLibraryTest : public TempHome
{
protected:
    static bool loaded (const juce::String& path)
    {
        // RTLD_NOLOAD finds an image only if it is already in the process. Success adds a
        // reference, which must be released or this check would itself keep the image loaded.
        void* handle = ::dlopen (path.toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle != nullptr)
            ::dlclose (handle);
        return handle != nullptr;
    }
};
} // namespace

TEST_F (SharedLibraryTest, OpensOnlyAbsolutePaths)
{
    // The loader would find these names on its search path; the library must not even try.
    void* searched = ::dlopen ("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    // Proves that the loader does know this name, so the refusals below come from the path rule
    // and not from a missing library.
    ASSERT_NE (searched, nullptr);
    ::dlclose (searched);

    for (const char* name : { "libc.so.6", "./libc.so.6", "lib/libc.so.6", "" })
    {
        SCOPED_TRACE (name);
        qmPlatform::SharedLibrary library;
        EXPECT_FALSE (library.open (name));
        EXPECT_FALSE (library.isOpen());
        EXPECT_EQ (library.path(), "");
    }

    qmPlatform::SharedLibrary library;
    ASSERT_TRUE (library.open (qmTestPaths::fakeUpddLibrary));
    EXPECT_EQ (library.path(), qmTestPaths::fakeUpddLibrary);
    EXPECT_NE (library.symbol ("TBApiOpen"), nullptr);
    EXPECT_EQ (library.symbol ("TBApiMissing"), nullptr);
    // A failed open also drops the library that was open before, so no stale handle remains.
    EXPECT_FALSE (library.open (systemRoot.getChildFile ("none.so").getFullPathName()));
    EXPECT_FALSE (library.isOpen());
}

TEST_F (SharedLibraryTest, APinnedImageOutlivesItsHandle)
{
    const auto link = systemRoot.getChildFile ("lib/driver.so");
    writeLink (link, qmTestPaths::fakeUpddLibrary);

    qmPlatform::SharedLibrary library;
    EXPECT_FALSE (library.pin());

    ASSERT_TRUE (library.open (link.getFullPathName()));
    library.close();
    // Shows that a plain close really unloads the image; otherwise the last check would prove
    // nothing about pin. It has to come first, because the pinned image stays loaded.
    EXPECT_FALSE (loaded (qmTestPaths::fakeUpddLibrary));

    ASSERT_TRUE (library.open (link.getFullPathName()));
    EXPECT_TRUE (library.pin());
    library.close();
    EXPECT_TRUE (loaded (qmTestPaths::fakeUpddLibrary));
}

TEST (SharedLibrary, MarksAnActionDoneOnlyWhenItSucceeds)
{
    int runs = 0;
    // The failed first run leaves the marker unset, so the second call runs the action again. The
    // third returns true without running it, hence two runs for three calls.
    EXPECT_FALSE (qmPlatform::runOncePerProcess ("test-marker", [&runs] { ++runs; return false; }));
    EXPECT_TRUE (qmPlatform::runOncePerProcess ("test-marker", [&runs] { ++runs; return true; }));
    EXPECT_TRUE (qmPlatform::runOncePerProcess ("test-marker", [&runs] { ++runs; return true; }));
    EXPECT_EQ (runs, 2);
}
