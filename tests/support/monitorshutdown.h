#pragma once

namespace OrvelleTest {

// The process-wide project monitor (ProjectMonitor::instance()), which the main window, the dialogs
// and start-up start, shuts down at aboutToQuit, and QtTest never emits it. A test program that
// starts the monitor calls this from cleanupTestCase, while QtTest still logs: a walk or a quiet-time
// search left running would log after QtTest has removed its loggers, and could end the process in a
// crash. Waits for the task queue to go idle first, as a quit does, then shuts the monitor down (for
// good: a shut-down monitor starts nothing more). False when the queue did not go idle in time; the
// monitor is shut down anyway. Makes no monitor where none was started. GUI thread.
bool shutDownProcessMonitor();

} // namespace OrvelleTest
