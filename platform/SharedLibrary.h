#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qmPlatform
{
/** A shared library loaded at run time from an absolute path.

    Only absolute paths are accepted: a bare name would make the loader search the library path
    (LD_LIBRARY_PATH, the cache, the default folders) and could pick up a file nobody chose.
    Symbols stay local to the library and are bound lazily. The handle is released on
    destruction. One thread at a time per object.
*/
class SharedLibrary
{
public:
    SharedLibrary() = default;
    ~SharedLibrary();

    /** Loads the library at `absolutePath`, releasing any library held before. False, with
        nothing held, when the path is not absolute or the file cannot be loaded. */
    bool open (const juce::String& absolutePath);

    /** Releases the handle. A pinned image stays mapped; others may be unmapped. */
    void close();

    bool isOpen() const noexcept { return handle != nullptr; }

    /** The path the library was loaded from; empty when none is held. */
    juce::String path() const { return loadedPath; }

    /** The address of an exported symbol of this library, or null when it has none. */
    void* symbol (const char* name) const;

    /** Keeps the loaded image mapped until the process ends, whatever later closes it. It
        re-opens the very path that loaded without loading anything: false when nothing is held
        or the file at that path is no longer the loaded image (replaced, moved, deleted). */
    bool pin();

private:
    void* handle = nullptr;
    juce::String loadedPath;

    JUCE_DECLARE_NON_COPYABLE (SharedLibrary)
};

/** Runs `action` unless the process-wide marker `name` is set, and sets the marker when the action
    returns true; returns whether the marker is set afterwards. Markers and actions are
    serialised under one process-wide lock, so of two callers only the first runs the action.
    The program is one image per process here, so its own set of names serves as the marker
    store. Any thread. */
bool runOncePerProcess (const char* name, const std::function<bool()>& action);

/** Registers `function` to run when the process exits normally. False when it could not be
    registered. Any thread. */
bool runAtProcessExit (void (*function)());
} // namespace qmPlatform
