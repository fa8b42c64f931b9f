/*
 * Turns the desktop portal's colour setting into two booleans, one for windows and one for the
 * panel, and emits a signal when either changes. start() follows the portal's owner, subscribes to
 * its change signal and then sends the first read. Read answers and change signals both pass
 * through schemeFromValue() into apply(), the one place that sets m_scheme. They share m_changed,
 * through which a signal outranks a read answer.
 */
#include "platform/DesktopAppearance.h"

#include "platform/dbus/ServiceTracker.h"

#include "portalsettingsproxy.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <cstdio>

namespace lumenvane {

namespace {

// Portal values arrive wrapped in one or two variants (Read nests the value in a second one).
QVariant unwrap(QVariant value) {
    // Each pass peels one layer: a 1 inside two variants takes two passes. The bound keeps the
    // loop finite whatever arrives.
    for (int i = 0; i < 3 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    // A value Qt has not demarshalled yet arrives as a QDBusArgument. Its inner variant is
    // extracted and unwrapped again; other content is returned as it is, and the number conversion
    // then refuses it.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::VariantType) {
            QDBusVariant inner;
            argument >> inner;
            return unwrap(inner.variant());
        }
    }
    return value;
}

} // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus), m_portal(new ServiceTracker(bus, QString::fromLatin1(kPortalService), this)) {}

DesktopAppearance::~DesktopAppearance() = default;

std::optional<DesktopAppearance::ColorScheme> DesktopAppearance::schemeFromValue(const QVariant& raw) {
    const QVariant value = unwrap(raw);
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // toUInt() would also parse the text "1", so strings are refused by type.
    if (!ok || value.metaType().id() == QMetaType::QString)
        return std::nullopt;
    switch (scheme) {
    case 0:
        return ColorScheme::noPreference;
    case 1:
        return ColorScheme::dark;
    case 2:
        return ColorScheme::light;
    default:
        return std::nullopt;
    }
}

std::optional<bool> DesktopAppearance::windowsDark(std::optional<ColorScheme> scheme) {
    if (!scheme)
        return std::nullopt;
    return *scheme == ColorScheme::dark;
}

void DesktopAppearance::start() {
    if (!m_bus.isConnected())
        return;
    // A portal that starts or restarts later is heard of and read.
    connect(m_portal, &ServiceTracker::ownerChanged, this, [this](const QString& owner) {
        if (!owner.isEmpty())
            read(QStringLiteral("ReadOne"));
    });
    // The empty service name matches every sender. Subscribing before the first read means that a
    // change made while the read is under way is still seen.
    const bool subscribed = m_bus.connect(QString(), QString::fromLatin1(kPortalPath),
                                          QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"),
                                          QStringLiteral("ssv"), this, SLOT(onSettingChanged(QDBusMessage)));
    // A failed subscription is only logged: the read below can still fetch the current value.
    if (!subscribed)
        std::fprintf(stderr, "lumenvane: cannot follow the desktop's colour scheme: %s\n",
                     qPrintable(m_bus.lastError().message()));
    // ReadOne is the current method; portals before version 2 only have Read.
    read(QStringLiteral("ReadOne"));
}

void DesktopAppearance::read(const QString& method) {
    const QString ns = QString::fromLatin1(kNamespace);
    const QString key = QString::fromLatin1(kKey);
    const auto send = [&]() -> QDBusPendingCall {
        if (const auto settings = m_portal->proxy<PortalSettingsProxy>(QString::fromLatin1(kPortalPath), 5000))
            return method == QLatin1String("ReadOne") ? settings->ReadOne(ns, key) : settings->Read(ns, key);
        // No owner known yet: to the well-known name, so that the bus starts a portal that starts on
        // demand; the answer names the portal's unique name.
        QDBusMessage message =
            QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                           QString::fromLatin1(kSettingsInterface), method);
        message << ns << key;
        return m_bus.asyncCall(message, 5000);
    };
    // The watcher is a child of this object, so an unfinished call ends with it. Once finished it
    // is removed with deleteLater(), because it is still emitting.
    auto* watcher = new QDBusPendingCallWatcher(send(), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        m_portal->heardFrom(reply);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // Only ReadOne falls back, so a Read that fails the same way ends here. Other errors
            // leave the scheme as it was.
            if (method == QStringLiteral("ReadOne") &&
                reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"))
                read(QStringLiteral("Read"));
            return;
        }
        if (m_changed || reply.arguments().isEmpty())
            return;
        apply(schemeFromValue(reply.arguments().constFirst()));
    });
}

void DesktopAppearance::onSettingChanged(const QDBusMessage& message) {
    // Only the portal speaks for the desktop.
    if (!m_portal->isFrom(message))
        return;
    const QList<QVariant> arguments = message.arguments();
    // The signal carries other settings too. The size is tested first, so that the indexing stays
    // in range.
    if (arguments.size() != 3 || arguments[0].toString() != QLatin1String(kNamespace) ||
        arguments[1].toString() != QLatin1String(kKey))
        return;
    m_changed = true;
    apply(schemeFromValue(arguments[2]));
}

void DesktopAppearance::apply(std::optional<ColorScheme> scheme) {
    // An unrecognised value is ignored, so a known scheme never returns to unknown.
    if (!scheme || scheme == m_scheme)
        return;
    // Both old answers are taken before m_scheme changes, since they are computed from it. From
    // unknown to 0, windows go from none to false and the panel stays dark: only
    // schemeChanged(false). From 0 to 2, windows stay false and the panel turns light: only
    // panelSchemeChanged(false).
    const std::optional<bool> wasDark = dark();
    const bool wasPanelDark = panelDark();
    m_scheme = scheme;
    if (dark() != wasDark)
        emit schemeChanged(*dark());
    if (panelDark() != wasPanelDark)
        emit panelSchemeChanged(panelDark());
}

} // namespace lumenvane
