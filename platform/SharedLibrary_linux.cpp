#include "SharedLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace qmPlatform
{
SharedLibrary::~SharedLibrary()
{
    close();
}

bool SharedLibrary::open (const juce::String& absolutePath)
{
    close();

    // dlopen searches the library path for any name without a slash; an absolute path never does.
    if (! absolutePath.startsWithChar ('/'))
        return false;

    handle = ::dlopen (absolutePath.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
        return false;

    loadedPath = absolutePath;
    return true;
}

void SharedLibrary::close()
{
    if (handle != nullptr)
        ::dlclose (handle);

    handle = nullptr;
    loadedPath.clear();
}

void* SharedLibrary::symbol (const char* name) const
{
    return handle != nullptr ? ::dlsym (handle, name) : nullptr;
}

bool SharedLibrary::pin()
{
    if (handle == nullptr)
        return false;

    // RTLD_NOLOAD finds the path among the loaded images by file identity and never maps a new
    // one; RTLD_NODELETE then keeps that image for the rest of the process.
    void* pinned = ::dlopen (loadedPath.toRawUTF8(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
    if (pinned == nullptr)
        return false;

    const bool same = pinned == handle;
    ::dlclose (pinned);
    return same;
}

bool runOncePerProcess (const char* name, const std::function<bool()>& action)
{
    static std::mutex mutex;
    static std::set<std::string> markers;

    const std::lock_guard<std::mutex> guard (mutex);
    if (markers.count (name) != 0)
        return true;

    if (! action || ! action())
        return false;

    markers.insert (name);
    return true;
}

bool runAtProcessExit (void (*function)())
{
    return function != nullptr && std::atexit (function) == 0;
}
} // namespace qmPlatform
