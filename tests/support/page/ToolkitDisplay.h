#pragma once

/** Waits until data (an event, an answer) has arrived on the toolkit's own connection to the X
    server, without reading it; false when nothing arrives within `timeoutMs`. Message thread. */
bool waitForDataOnTheToolkitsDisplay (int timeoutMs);
