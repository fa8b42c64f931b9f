#pragma once

#include "platform/StatusNotifierItem.h"
#include "ui/tray/StatusItemContent.h"

#include <QDBusConnection>
#include <QObject>
#include <QPoint>

#include <memory>
#include <optional>
#include <utility>

class QMenu;
class QSystemTrayIcon;

namespace lumenvane {

// One item in the desktop's tray (one per entry of the label). It is published as a
// StatusNotifierItem with a menu; while no tray watcher takes it (an older tray, or none yet), an
// XEmbed tray icon carries the same icon and tooltip, and the item moves back as soon as a watcher
// appears.
class StatusItem : public QObject {
    Q_OBJECT
public:
    // A click point farther than this from the pointer (in either direction) is not where the click
    // was: MATE sends points relative to its applet, some trays (0, 0).
    static constexpr int kNearPointer = 48;

    // Unpublished until publish(). `number` goes into the bus name; items of one process need a
    // connection each (see forNumber).
    explicit StatusItem(const QDBusConnection& bus, int number = 1, QObject* parent = nullptr);
    StatusItem(StatusNotifierItem::OwnConnection, int number, QObject* parent = nullptr);
    // The application's items, each on a connection of its own.
    static std::unique_ptr<StatusItem> forNumber(int number);
    ~StatusItem() override;

    // Publishes the item and, with `announce`, registers it with the watcher; without a bus the
    // XEmbed icon stands in at once.
    void publish(bool announce = true);

    // Shows the content; only the parts that changed are sent to the tray.
    void setContent(const StatusItemContent& content);
    const std::optional<StatusItemContent>& content() const { return m_content; }
    // The rows of the item's menu, shown by trays on a right click, and by the XEmbed icon's own menu.
    void setMenu(QList<DBusMenu::Row> rows);
    // While hidden the item's tooltip, title and icon description are empty, so that no tray tooltip
    // covers the open panel (Xfce and Cinnamon's watcher show the title when the tooltip is empty, Xfce
    // the icon's description when both are).
    void setToolTipHidden(bool hidden);
    bool toolTipHidden() const { return m_toolTipHidden; }

    // Where a click reported at `reported` happened, with the pointer at `pointer` when it arrived. On a
    // Wayland session the pointer's position is not known (XWayland knows it only over X windows, never
    // over the shell's panel), and the tray's point holds.
    static QPoint clickPoint(QPoint reported, QPoint pointer, bool pointerKnown = true);
    // Whether the desktop (`XDG_CURRENT_DESKTOP`) orders tray items by their titles: Plasma does, so there
    // the title stays while the panel is open.
    static bool titleSortsItems(const QString& desktop);

    // Whether the pointer's position can correct a tray's point; false on a Wayland session.
    void setPointerKnown(bool known) { m_pointerKnown = known; }

    // The activation token the tray handed over before its last click, once; empty when none came.
    QByteArray takeActivationToken() { return std::exchange(m_activationToken, {}); }

    // Where the item was last seen on screen: the pointer when its menu opened (GNOME's extension opens
    // the menu on a click and sends no point), else its last click; none before either.
    std::optional<QPoint> lastPoint() const { return m_lastPoint; }

    StatusNotifierItem& notifierItem() { return *m_item; }
    // True while the XEmbed icon stands in for the published item.
    bool usesFallback() const { return m_fallbackShown; }

    static constexpr char kTitle[] = "Lumenvane";

    // Pixels as the tray protocol carries them.
    static SniPixmaps pixmaps(const QList<QImage>& images);

signals:
    // A click on the item at a screen point; the XEmbed icon reports the pointer's position.
    void clicked(QPoint at);

private:
    StatusItem(StatusNotifierItem* item, QObject* parent);
    void hostChecked(bool available);
    void showFallback(bool show);
    void updateFallback();
    void sendToolTip();
    // The icon's one-line description (the tooltip's summary), for screen readers; empty while hidden.
    QString accessibleDescription() const;

    StatusNotifierItem* m_item;
    QSystemTrayIcon* m_fallback = nullptr;
    std::unique_ptr<QMenu> m_fallbackMenu; // the menu's rows, for the XEmbed icon's right click
    bool m_fallbackShown = false;
    bool m_toolTipHidden = false;
    bool m_pointerKnown = true;
    bool m_titleSortsItems = false;
    QByteArray m_activationToken;
    std::optional<QPoint> m_lastPoint;
    std::optional<StatusItemContent> m_content;
};

} // namespace lumenvane
