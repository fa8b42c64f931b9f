#include "platform/ShortcutBackend.h"

#include "platform/KGlobalAccelShortcut.h"
#include "platform/PortalGlobalShortcut.h"
#include "platform/dbus/ServiceTracker.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>

namespace lumenvane {

namespace {

constexpr int kTimeoutMs = 10000;

void askPortal(QDBusConnection bus, QObject* context, ShortcutBackend otherwise,
               std::function<void(ShortcutBackend)> chosen) {
    // To the well-known name, which starts a portal started on demand.
    QDBusMessage version = QDBusMessage::createMethodCall(
        QString::fromLatin1(PortalGlobalShortcut::kService), QString::fromLatin1(PortalGlobalShortcut::kPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    version << QString::fromLatin1(PortalGlobalShortcut::kInterface) << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(version, kTimeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [otherwise, chosen = std::move(chosen)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         chosen(w->isError() ? otherwise : ShortcutBackend::portal);
                     });
}

} // namespace

void chooseShortcutBackend(const PlatformChoice& platform, const QDBusConnection& bus, QObject* context,
                           std::function<void(ShortcutBackend)> chosen) {
    const auto now = [context, &chosen](ShortcutBackend backend) {
        QTimer::singleShot(0, context, [chosen = std::move(chosen), backend] { chosen(backend); });
    };
    const bool wayland = platform.waylandSession;
    const bool gnome = platform.desktop == PlatformChoice::Desktop::gnome;
    const ShortcutBackend fallback =
        !wayland ? ShortcutBackend::x11Grab : (gnome ? ShortcutBackend::gnomeCommand : ShortcutBackend::command);
    if (!bus.isConnected())
        return now(fallback);
    // GNOME's portal (47 and later) binds keys only for an application it knows by an app ID ("Discarded
    // shortcut bind request from application with an invalid app_id"), which a program started outside a
    // sandbox has only once it registered one with the portal: GNOME's own keyboard settings, through the
    // command row, on every GNOME.
    if (wayland && gnome)
        return now(fallback);
    auto* kde = new ServiceTracker(bus, QString::fromLatin1(KGlobalAccelShortcut::kService), context);
    kde->lookUp([kde, bus, context, wayland, fallback, chosen = std::move(chosen)](const QString& owner) mutable {
        kde->deleteLater();
        if (!owner.isEmpty())
            chosen(ShortcutBackend::kglobalaccel);
        else if (wayland)
            askPortal(bus, context, fallback, std::move(chosen));
        else
            chosen(fallback);
    });
}

} // namespace lumenvane
