#pragma once

// The locks of the monitoring engine, in the order in which one thread may take them: a thread
// that holds a lock takes only locks further down its line, never one further up.
//
//   the UDP receiver's lock  ->  a monitor manager's list lock  ->  an event monitor's lock
//   a monitor manager's list lock  ->  the model lock (EntryManager)
//   a subscriber's feed lock  ->  its event monitor's lock
//   the detected-event consumer's mutex  ->  the notification receiver's own lock
//   the entry manager's observer mutex  ->  the model lock (see EntryManager.h)
//
// The receiver's answer cache lock is a leaf: nothing is taken, and no name is resolved, while it
// is held. No thread waits for another thread to end while it holds the receiver lock.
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
