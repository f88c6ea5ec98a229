#pragma once

#include <platform/RunningApps.h>

#include <mutex>
#include <vector>

/** Stands in for the running applications during one test: while it lives, every caller of
    `qmPlatform::runningApplications()`, on any thread, sees the list last given to `set`
    (empty at first). The source it replaced comes back when it goes away. */
class FakeRunningApps final : public qmPlatform::RunningAppsSource
{
public:
    void set (std::vector<qmPlatform::RunningApp> apps);

    std::vector<qmPlatform::RunningApp> list() override;

private:
    std::mutex lock;
    std::vector<qmPlatform::RunningApp> apps;
    qmPlatform::ScopedRunningAppsSource inPlace { *this };
};
