#pragma once

// The locks of the monitoring engine, in the order in which one thread may take them: a thread
// that holds a lock takes only locks further down its line, never one further up.
//
//   the UDP receiver's lock  ->  a monitor manager's list lock  ->  an event monitor's lock
//   a monitor manager's list lock  ->  the model lock (EntryManager)
//   an event monitor's lock  ->  its subscriber's feed lock  ->  its distinction lock (a leaf)
//   a subscriber's feed lock  ->  the model lock (an event monitor writes FetchError mid-fetch)
//   an event monitor's bell lock  ->  that monitor's lock (a lookup's thread says it has answered)
//   the detected-event consumer's mutex  ->  the notification receiver's own lock
//   the entry manager's observer mutex  ->  the model lock (see EntryManager.h)
//
// No host name is resolved while any of these locks is held, and no engine thread ever waits for
// a lookup: each lookup runs on a detached thread of its own; the receiver's answer cache lock is
// a leaf, held only to read and store answers and to leave a waker; an event monitor asks the
// signals that it kept on its own thread with no lock held, and a signal whose lookup runs
// answers Later at once; the lookup's thread tells the wakers after it has released the cache
// lock. A delivery, under the receiver's lock, the list lock and each monitor's lock, only copies
// the signal, so the viewer's refresh, Update, the monitor's own interval and the stop never wait
// for a name server. No thread waits for another thread to end while it holds the receiver lock.
//
// The one exception: an event monitor's OnEntryChanged starts its subscriber while it holds the
// monitor's lock, and the start reads the model and takes the subscriber's two locks. It closes no
// cycle: a fetch, which holds the feed lock, reads the machine and user under the monitor's
// distinction lock, never under the monitor's lock. Otherwise neither monitor's lock is held while
// the model lock is taken, and a machine monitor's lock guards its copies only: it is never held
// across a request.
//
// Besides:
// - A subscriber's feed lock and its connection lock are never nested, and neither is held while
//   it runs a transaction: a failed subscription releases the feed lock before it writes the
//   entry's state. The model lock is taken by the subscriber only while it holds neither.
// - The subscriber's exit action takes the feed lock: whoever holds a ScopedRSSFeedURLLock never
//   stops that subscriber.
// - The consumer calls its observer's Notify under its mutex and outside the model lock; Notify
//   never calls SetObserver or ClearObserver.
// - No thread waits for another thread to end while it holds the model lock.
// - An event monitor's exit action stops its subscriber, which unsubscribes, without the
//   monitor's lock, so a delivery never waits for a machine.
// - Waits for a thread's end with a lock held, none of which that thread needs: ForEach holds the
//   list lock while the shut-down asks every monitor to stop and then waits for each (no monitor
//   thread takes a list lock). Update destroys the monitors of removed entries without
//   the list lock.
// - The engine's cancellers (Cancellers.h) are taken last: cancelling runs the request layer's
//   quick closes under the canceller's lock and waits for no thread, so the stop cancels with no
//   lock of the engine held, and the keeper of the stop deadline holds only its own mutex (a leaf)
//   while it waits. The waits for the monitors' ends are bounded by that deadline, not by any
//   machine: the stop holds a list lock for at most that long (plus a monitor's own quick
//   transactions), and an Update or a Notify that waits for it waits no longer.
