#include "platform/DesktopAppearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace lumenvane {

namespace {

// Portal values arrive wrapped in one or two variants (Read nests the value in a second one).
QVariant unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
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

DesktopAppearance::DesktopAppearance(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {}

std::optional<bool> DesktopAppearance::darkFromValue(const QVariant& raw) {
    const QVariant value = unwrap(raw);
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || value.metaType().id() == QMetaType::QString)
        return std::nullopt;
    switch (scheme) {
    case 1:
        return true;
    case 0:
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

void DesktopAppearance::start() {
    if (!m_bus.isConnected())
        return;
    m_bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                  QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    // ReadOne is the current method; portals before version 2 only have Read.
    read(QStringLiteral("ReadOne"));
}

void DesktopAppearance::read(const QString& method) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kSettingsInterface), method);
    call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            if (method == QStringLiteral("ReadOne") &&
                reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"))
                read(QStringLiteral("Read"));
            return;
        }
        if (m_changed || reply.arguments().isEmpty())
            return;
        apply(darkFromValue(reply.arguments().constFirst()));
    });
}

void DesktopAppearance::onSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns != QLatin1String(kNamespace) || key != QLatin1String(kKey))
        return;
    m_changed = true;
    apply(darkFromValue(value.variant()));
}

void DesktopAppearance::apply(std::optional<bool> dark) {
    if (!dark || dark == m_dark)
        return;
    m_dark = dark;
    emit schemeChanged(*dark);
}

} // namespace lumenvane
