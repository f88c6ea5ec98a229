#pragma once

/** The toolkit's X connection and its message loop. The loop sleeps until the connection has
    data, and then its display callback reads and handles every event the X library holds. Any
    other call of the X library on that connection that waits for an answer or flushes requests
    (a window's attributes, the focus, a property, XSync, XFlush) may read the events waiting on
    the connection into the library's own queue: the connection then has no data, and the loop
    sleeps on them until the next event happens to arrive, seconds later on an idle desktop. */
namespace qmPlatform
{
/** Handles now, as the toolkit's display callback does, every event that the X library has
    already read or that has arrived on the connection. Call after calls of the X library made
    outside that callback. Does nothing without a display. Message thread. */
void dispatchQueuedDisplayEvents();

/** Asks the message loop to run dispatchQueuedDisplayEvents() once it has finished what it is
    doing now. Any thread. */
void dispatchQueuedDisplayEventsSoon();

/** From now on, whenever the X library reads an event off the toolkit's connection, asks the
    message loop to handle it soon. The toolkit's own calls wait for answers too: while the
    pointer is over a window it asks for the pointer's place many times a second, and each
    answer brings along the events sent before it. Call once the toolkit's display is open;
    calling again changes nothing. Does nothing without a display. Message thread. */
void handleEventsReadByAnyCall();
} // namespace qmPlatform
