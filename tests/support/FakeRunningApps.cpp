#include "FakeRunningApps.h"

FakeRunningApps::FakeRunningApps()
{
    previous = qmPlatform::installRunningAppsProvider ([state = shared]
    {
        const std::lock_guard<std::mutex> guard (state->lock);
        return state->apps;
    });
}

FakeRunningApps::~FakeRunningApps()
{
    qmPlatform::installRunningAppsProvider (std::move (previous));
}

void FakeRunningApps::set (std::vector<qmPlatform::RunningApp> apps)
{
    const std::lock_guard<std::mutex> guard (shared->lock);
    shared->apps = std::move (apps);
}
