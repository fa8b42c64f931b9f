#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace lumenvane {

class ServiceTracker;

// The desktop's own folder chooser, through the XDG desktop portal's FileChooser (version 3 or later,
// which can choose folders). GNOME and KDE show their native dialogs there.
//
// Nothing waits: the portal's answers come back through the event loop and end in one call of the
// callback. The first call goes to the portal's well-known name (the bus starts it on demand); its reply
// names the portal's unique connection, and everything after goes there. An open request is closed on the portal (its
// dialog goes away) when the chooser is destroyed, abandoned or the application quits; the callback is then never
// called.
class PortalFolderChooser : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        chosen,
        cancelled,
        unavailable, // no portal, a portal without a folder chooser, or one that went away
    };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        QString folder; // a local path when chosen
    };
    using Done = std::function<void(const Result&)>;

    explicit PortalFolderChooser(QObject* parent = nullptr);
    ~PortalFolderChooser() override;

    // Opens the chooser in `start` and returns at once; `done` runs later, once, with the answer.
    // `parentWindow` is the portal's window identifier ("x11:<hex id>"), or empty. A chooser asks one
    // thing at a time: while it waits, a second request is answered "cancelled" at once.
    void chooseFolder(const QString& parentWindow, const QString& title, const QString& acceptLabel,
                      const QString& start, Done done);

    bool isWaiting() const { return static_cast<bool>(m_done); }
    // Stops waiting without an answer, closing the portal's request.
    void abandon();

    // The request object the portal answers on; empty while none is open.
    QString requestPath() const { return m_requestPath; }

private slots:
    void response(uint code, const QVariantMap& results, const QDBusMessage& message);

private:
    void askVersion();
    void open();
    void listen(const QString& path);
    void stopListening();
    void finish(const Result& result);

    QString m_parentWindow;
    QString m_title;
    QString m_acceptLabel;
    QString m_start;
    QString m_token;
    ServiceTracker* m_portal = nullptr;
    QString m_owner;       // the portal that answers the open request
    QString m_requestPath; // listened to, and closed when the wait ends early
    Done m_done;
    QDBusPendingCallWatcher* m_pending = nullptr;
    // Counts the questions asked of the portal, so that an answer to an abandoned one is left alone.
    quint64 m_asked = 0;
};

} // namespace lumenvane
