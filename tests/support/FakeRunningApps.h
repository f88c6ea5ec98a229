#pragma once

#include <platform/RunningApps.h>

#include <memory>
#include <mutex>
#include <vector>

/** Stands in for the running applications during one test: while it lives, every caller of
    `qmPlatform::runningApplications()`, on any thread, sees the list last given to `set`
    (empty at first). The provider it replaced comes back when it goes away. */
class FakeRunningApps
{
public:
    FakeRunningApps();
    ~FakeRunningApps();

    void set (std::vector<qmPlatform::RunningApp> apps);

private:
    struct Shared
    {
        std::mutex lock;
        std::vector<qmPlatform::RunningApp> apps;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    qmPlatform::RunningAppsProvider previous;

    FakeRunningApps (const FakeRunningApps&) = delete;
    FakeRunningApps& operator= (const FakeRunningApps&) = delete;
};
