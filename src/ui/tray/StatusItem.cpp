#include "ui/tray/StatusItem.h"

#include "platform/StatusNotifierItem.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QtEndian>

#include <cstdlib>

namespace lumenvane {

StatusItem::StatusItem(const QDBusConnection& bus, int number, QObject* parent)
    : StatusItem(new StatusNotifierItem(bus, QStringLiteral("lumenvane"), QString::fromLatin1(kTitle), number),
                 parent) {}

StatusItem::StatusItem(StatusNotifierItem::OwnConnection own, int number, QObject* parent)
    : StatusItem(new StatusNotifierItem(own, QStringLiteral("lumenvane"), QString::fromLatin1(kTitle), number),
                 parent) {}

std::unique_ptr<StatusItem> StatusItem::forNumber(int number) {
    // Each on a connection of its own, which it can replace should it stop being read (the process's main
    // connection serves others too).
    return std::make_unique<StatusItem>(StatusNotifierItem::OwnConnection{}, number);
}

StatusItem::StatusItem(StatusNotifierItem* item, QObject* parent)
    : QObject(parent), m_item(item), m_titleSortsItems(titleSortsItems(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
    m_item->setParent(this);
    connect(m_item, &StatusNotifierItem::activated, this, [this](QPoint at) {
        m_lastPoint = clickPoint(at, QCursor::pos(), m_pointerKnown);
        emit clicked(*m_lastPoint);
    });
    // The menu opens on a click on the item, with the pointer still over it; on Wayland its position is
    // not known there.
    connect(&m_item->menu(), &DBusMenu::opened, this, [this] {
        if (m_pointerKnown)
            m_lastPoint = QCursor::pos();
    });
    connect(m_item, &StatusNotifierItem::activationTokenProvided, this,
            [this](const QString& token) { m_activationToken = token.toUtf8(); });
    connect(m_item, &StatusNotifierItem::hostChecked, this, &StatusItem::hostChecked);
}

StatusItem::~StatusItem() = default;

void StatusItem::publish(bool announce) {
    // Without a bus there is no watcher to wait for.
    if (!m_item->publish(announce))
        showFallback(true);
}

QPoint StatusItem::clickPoint(QPoint reported, QPoint pointer, bool pointerKnown) {
    if (!pointerKnown)
        return reported;
    const QPoint off = reported - pointer;
    if (std::abs(off.x()) <= kNearPointer && std::abs(off.y()) <= kNearPointer)
        return reported;
    return pointer;
}

void StatusItem::setMenu(QList<DBusMenu::Row> rows) {
    if (!m_fallbackMenu) {
        m_fallbackMenu = std::make_unique<QMenu>();
        if (m_fallback)
            m_fallback->setContextMenu(m_fallbackMenu.get());
    }
    m_fallbackMenu->clear();
    for (const DBusMenu::Row& row : std::as_const(rows)) {
        QString title = row.title;
        // Run once the menu has closed, as the published menu's rows run once the tray has its answer: a row
        // may drop this item, and the menu with it.
        m_fallbackMenu->addAction(title.replace(u'&', QLatin1String("&&")), this, [this, action = row.action] {
            if (action)
                QMetaObject::invokeMethod(this, action, Qt::QueuedConnection);
        });
    }
    m_item->menu().setRows(std::move(rows));
}

void StatusItem::setToolTipHidden(bool hidden) {
    if (hidden == m_toolTipHidden)
        return;
    m_toolTipHidden = hidden;
    sendToolTip();
    updateFallback();
}

bool StatusItem::titleSortsItems(const QString& desktop) {
    return desktop.split(u':').contains(QLatin1String("KDE"), Qt::CaseInsensitive);
}

void StatusItem::sendToolTip() {
    // Xfce and Cinnamon draw the title where the tooltip is empty, over the open panel; Plasma draws no
    // such thing but sorts the items by their titles, and would swap them under the pointer.
    const bool hideTitle = m_toolTipHidden && !m_titleSortsItems;
    m_item->setTitle(hideTitle ? QString() : QString::fromLatin1(kTitle));
    // Xfce falls back to the icon's description where title and tooltip are empty: that goes too.
    m_item->setIcon(m_item->iconPixmap(), accessibleDescription());
    if (m_toolTipHidden || !m_content) {
        m_item->setToolTip(m_toolTipHidden ? QString() : QString::fromLatin1(kTitle), QString());
        return;
    }
    // Sent as it stands: some trays read the body as markup and others as plain text, so the content
    // carries no character either would read differently.
    m_item->setToolTip(m_content->toolTipTitle, m_content->toolTipBody);
}

QString StatusItem::accessibleDescription() const {
    return m_toolTipHidden || !m_content ? QString() : m_content->toolTipTitle;
}

SniPixmaps StatusItem::pixmaps(const QList<QImage>& images) {
    SniPixmaps result;
    for (const QImage& source : images) {
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        SniPixmap pixmap{image.width(), image.height(),
                         QByteArray(image.width() * image.height() * 4, Qt::Uninitialized)};
        auto* out = reinterpret_cast<quint32*>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        result.append(pixmap);
    }
    return result;
}

void StatusItem::setContent(const StatusItemContent& content) {
    if (m_content && *m_content == content)
        return;
    const bool iconChanged = !m_content || m_content->icons != content.icons;
    m_content = content;
    if (iconChanged)
        m_item->setIcon(pixmaps(content.icons), accessibleDescription());
    sendToolTip();
    m_item->setLabel(content.label, content.labelGuide);
    updateFallback();
}

void StatusItem::hostChecked(bool available) {
    // Only where no watcher runs: with one present, a QSystemTrayIcon would be one more
    // StatusNotifierItem (Qt decides once per process how its icons go), not an XEmbed icon.
    showFallback(!available && m_item->noWatcher());
}

namespace {

// Whether a watcher owns its name now, as the bus answers: an item's connection may not have heard yet
// that a new one came.
bool watcherOnBus() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

// Qt decides once per process, at its first tray icon, whether its tray icons are XEmbed icons or items of
// their own on the bus (a watcher was there). When that may have been the second, no XEmbed icon can be had
// any more.
enum class QtTrayIcons { undecided, xembed, mayBeItems };
QtTrayIcons qtTrayIcons = QtTrayIcons::undecided;

} // namespace

void StatusItem::showFallback(bool show) {
    if (show == m_fallbackShown)
        return;
    if (show && !m_fallback) {
        // Created once, and only as an XEmbed icon: Qt asks the bus about a watcher when it makes its
        // first icon, and a watcher that came back since this item heard the last one go (a panel
        // restarted) would list such an icon of Qt's beside the items, by its connection's unique name.
        // Asked right before and after Qt asks, on the connection Qt asks on.
        if (qtTrayIcons == QtTrayIcons::mayBeItems)
            return;
        const bool undecided = qtTrayIcons == QtTrayIcons::undecided;
        if (undecided && watcherOnBus())
            return;
        auto* icon = new QSystemTrayIcon(this);
        if (undecided) {
            qtTrayIcons = watcherOnBus() ? QtTrayIcons::mayBeItems : QtTrayIcons::xembed;
            if (qtTrayIcons == QtTrayIcons::mayBeItems) {
                delete icon;
                return;
            }
        }
        m_fallback = icon;
        // A right click opens the item's menu there, as trays do with the published item's.
        m_fallback->setContextMenu(m_fallbackMenu.get());
        connect(m_fallback, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Context)
                return;
            // A double click's first press already arrived as a click.
            if (reason != QSystemTrayIcon::DoubleClick)
                emit clicked(QCursor::pos());
        });
    }
    m_fallbackShown = show;
    updateFallback();
    if (m_fallback)
        m_fallback->setVisible(show);
}

void StatusItem::updateFallback() {
    if (!m_fallback || !m_fallbackShown || !m_content)
        return;
    QIcon icon;
    for (const QImage& image : m_content->icons)
        icon.addPixmap(QPixmap::fromImage(image));
    m_fallback->setIcon(icon);
    const QString body = m_content->toolTipBody;
    if (m_toolTipHidden)
        m_fallback->setToolTip(QString());
    else
        m_fallback->setToolTip(body.isEmpty() ? m_content->toolTipTitle : m_content->toolTipTitle + '\n' + body);
}

} // namespace lumenvane
