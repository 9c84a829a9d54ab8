#pragma once

// Locks of the monitoring engine, in the order in which a thread may take them (never the other
// way round):
//
//   the event-signal receiver's lock -> a monitor manager's list lock -> an event monitor's lock
//   a monitor manager's list lock -> the model lock (Tessel::ScopedLock)
//   a subscriber's feed lock -> its event monitor's lock
//   the detected-event consumer's mutex -> the notification receiver's own lock
//
// The receiver's answer cache lock is a leaf: nothing is taken, and no name is resolved, while it
// is held. A subscriber's two locks are never nested, and neither is held while it runs a
// transaction. No thread waits for another thread to end while it holds the model lock or the
// receiver lock.
