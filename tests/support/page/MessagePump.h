#pragma once

#include <functional>

/** Runs the message loop until `condition` holds or `timeoutMs` have passed; true when it holds.
    The condition is checked before every round. Message thread. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 30000);

/** Runs the message loop for `milliseconds`. Message thread. */
void pumpFor (int milliseconds);
