#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QString>

class QDBusArgument;
class QDBusServiceWatcher;

namespace lumenvane {

// One icon image as the tray protocol carries it: ARGB32 pixels, each in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;

    friend bool operator==(const SniPixmap&, const SniPixmap&) = default;
};
using SniPixmaps = QList<SniPixmap>;

// The item's tooltip: an icon (none here), a title and a body.
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString description;

    friend bool operator==(const SniToolTip&, const SniToolTip&) = default;
};

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip);

// An item in the desktop's tray, published on the session bus as a StatusNotifierItem and
// announced to the tray's watcher (org.kde.StatusNotifierWatcher), again each time the watcher
// changes hands, since a restarted tray forgets its items. A value is signalled to the tray only
// when it changed. `hostAvailable` tells whether a watcher took the item; while it did not, the
// caller shows its icon some other way.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
    static constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
    static constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
    static constexpr char kItemPath[] = "/StatusNotifierItem";

    // How the tray reported a click: primary, secondary (middle) or a context-menu request.
    enum class Activation { primary, secondary, contextMenu };
    Q_ENUM(Activation)

    StatusNotifierItem(const QDBusConnection& bus, const QString& id, const QString& title, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Takes the item's bus name and object and announces it to the watcher, if one runs. False when
    // the bus refused the name or the object (then the item stays unavailable for good).
    bool publish();

    QString serviceName() const { return m_serviceName; }
    bool hostAvailable() const { return m_hostAvailable; }

    QString id() const { return m_id; }
    QString title() const { return m_title; }
    const SniPixmaps& iconPixmap() const { return m_icon; }
    const SniToolTip& toolTip() const { return m_toolTip; }
    QString label() const { return m_label; }
    QString labelGuide() const { return m_labelGuide; }

    void setIcon(const SniPixmaps& pixmaps);
    void setToolTip(const QString& title, const QString& description);
    void setLabel(const QString& label, const QString& guide);

signals:
    // A click on the item at a screen point, as the tray reports it.
    void activated(QPoint at, StatusNotifierItem::Activation kind);
    void hostAvailableChanged(bool available);
    // The watcher answered an announcement (or went away): whether it took the item.
    void hostChecked(bool available);

    // What the item announces on the bus; emitted only for real changes.
    void newIcon();
    void newToolTip();
    void newLabel(const QString& label, const QString& guide);

private:
    void announce();
    void setHostAvailable(bool available);

    QDBusConnection m_bus;
    QString m_id;
    QString m_title;
    QString m_serviceName;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_published = false;
    bool m_hostAvailable = false;
    // Each announcement gets a number so that the answer of an older one is not taken for the newest.
    quint64 m_announcement = 0;

    SniPixmaps m_icon;
    SniToolTip m_toolTip;
    QString m_label;
    QString m_labelGuide;
};

} // namespace lumenvane

Q_DECLARE_METATYPE(lumenvane::SniPixmap)
Q_DECLARE_METATYPE(lumenvane::SniToolTip)
