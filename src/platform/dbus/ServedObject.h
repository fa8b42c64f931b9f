#pragma once

class QDBusConnection;
class QObject;
class QThread;

namespace lumenvane {

// Objects a connection serves are best answered on the thread that reads the connection (Qt's D-Bus thread),
// not the UI thread: the bus library stops reading a connection that holds too many unanswered messages and
// resumes once they are freed, but Qt resumes it only from its own thread, so a flood of calls freed on the
// UI thread at that limit would leave the connection deaf for good; and a flood answered there stalls the
// windows. Such an object has no parent and hands what it is asked to do to the UI thread itself.

// The thread that reads `bus`'s messages; null for a connection that is not open.
QThread* busThreadOf(const QDBusConnection& bus);

// Moves `object` (which has no parent) to that thread, before it is registered on `bus`.
void serveFromBusThread(QObject* object, const QDBusConnection& bus);

// Deletes a served object on its own thread (it may be answering a call right now), once it is
// unregistered. Qt hears of a served object's end by a call that waits for its D-Bus thread, which would
// wait on itself there; the object is off the bus by now, so that call has nothing to do.
void disposeServed(QObject* object);

} // namespace lumenvane
