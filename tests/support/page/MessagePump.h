#pragma once

#include <functional>

/** Runs the message loop until `condition` holds or `timeoutMs` have passed; true when it holds.
    The condition is checked before every round. The default is only reached by a fault: it lies
    well above what a loaded machine takes for the slowest step waited for, a web view's first
    page, whose helper alone may take up to 30 s to start. Message thread. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 90000);

/** Runs the message loop for `milliseconds`, and at least one round. Message thread. */
void pumpFor (int milliseconds);
