#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace lumenvane {

class ApplicationInterface;

// One running instance per user session. The first launch owns a well-known name on the session bus
// and serves org.freedesktop.Application under the matching object path ("app.lumenvane.Lumenvane" at
// /app/lumenvane/Lumenvane); a later launch finds the name taken and hands over to its owner, asking it
// to activate or to run a named action, and then ends. Used from the main thread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,    // this process owns the name and serves the interface
        handedOver, // another instance runs and took the request: end this one
        noBus,      // no session bus: run without the single-instance rule
        failed,     // another instance holds the name but did not take the request (see error())
    };

    // `actions`: the names ActivateAction accepts.
    SingleInstance(QDBusConnection bus, QString serviceName, QStringList actions, QObject* parent = nullptr);
    ~SingleInstance() override;

    // "app.lumenvane.Lumenvane" -> "/app/lumenvane/Lumenvane".
    static QString objectPathOf(const QString& serviceName);

    // Becomes the running instance, or asks the running one to activate (`action` empty) or to run
    // `action`. Waits for the answer, at most `timeoutMs`.
    Role claim(const QString& action = {}, int timeoutMs = 10000);
    QString error() const { return m_error; }

signals:
    // A later launch, or the desktop, asked to bring the application forward.
    void activateRequested();
    // A later launch, or a desktop action, asked for one of the accepted actions.
    void actionRequested(const QString& action);

private:
    bool owns();
    bool handOver(const QString& action, int timeoutMs, bool* ownerGone);

    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
    QStringList m_actions;
    ApplicationInterface* m_interface = nullptr; // served from the bus's thread
    bool m_registeredObject = false;
    bool m_primary = false;
    QString m_error;
};

} // namespace lumenvane
