/*
 * Replaces and copies the list under one mutex, so a reader gets a whole list, old or new.
 */
#include "FakeRunningApps.h"

void FakeRunningApps::set (std::vector<qmPlatform::RunningApp> running)
{
    const std::lock_guard<std::mutex> guard (lock);
    apps = std::move (running);
}

std::vector<qmPlatform::RunningApp> FakeRunningApps::list()
{
    const std::lock_guard<std::mutex> guard (lock);
    return apps;
}
