// What the node's threads and contexts hand each other besides the work
// queue and the scan-job hand-over: coordination this port adds, in one
// place. Who writes and who reads each:
//
// The document in flight. `payload` holds one scan-data document at a time.
//   Marked queued by the main thread before it posts EVT_PUBLISH_SCAN_DATA;
//   marked done by whoever ends that element: the publisher thread once it
//   has published it, the main thread when the post failed, any reaction-B
//   poster (any context) whose drain dropped it. Awaited by the main thread
//   only: before it rebuilds the document and before it stops a cycle.
// Evicted copies. A received copy dropped by reaction B may be dropped in
//   interrupt context, where the heap is not usable: it is set aside (any
//   context) and released by a thread: the publisher as it takes each
//   element, the main thread right after its own reaction B (the scan
//   data's post), and the work queue's close.
// The main thread's wake-up. The serving loop sleeps until a scan job is
//   handed over or a restart is asked for (publisher and receive-loop
//   threads), at most a second.
#pragma once

#include <cstdint>

// How long the main thread waits for the document in flight:
// before rebuilding it, as long as a publish can take while its connection
// lives (the connection counts as lost after 1.5 keep-alive periods of 25 s
// without a word from the broker); a publisher that is gone or stuck past
// that no longer holds the job up, and the document is rebuilt.
#define SCAN_DATA_REBUILD_WAIT_MS 40000
// before a cycle stops: as long as the board's pre-emption would give the
// publisher to send a document queued just before the stop.
#define SCAN_DATA_STOP_WAIT_MS 2000

// The main thread, before posting the document.
void MQTT_ScanDataQueued(void);
// The document's element ended: published, not posted, or dropped. Any context.
void MQTT_ScanDataDone(void);
// The main thread: waits, a tick at a time, until no document is in flight
// or `ms` milliseconds have passed; true when none is in flight.
bool MQTT_AwaitScanDataSent(uint32_t ms);

// A received copy dropped from the queue, kept until a thread releases it.
// Any context; never blocks.
void MQTT_SetAsideEvicted(void* copy);
// Releases every copy set aside. Threads only.
void MQTT_ReleaseEvicted(void);

// The main thread, once, before its first cycle: opens the wake-up.
void OpenMainThreadWake(void);
// Wakes the serving loop: after handing over a scan job or asking for a
// restart. Threads; never blocks.
void WakeMainThread(void);
// The main thread's serving loop: sleeps until woken, at most a second.
void WaitForWork(void);
