#pragma once

#include "platform/StatusNotifierItem.h"
#include "ui/menu/StatusItemContent.h"

#include <QDBusConnection>
#include <QObject>
#include <QPoint>

#include <optional>

class QSystemTrayIcon;

namespace lumenvane {

// The application's one item in the desktop's tray. It is published as a StatusNotifierItem; while
// no tray watcher takes it (an older tray, or none yet), an XEmbed tray icon carries the same icon
// and tooltip, and the item moves back as soon as a watcher appears.
class StatusItem : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(const QDBusConnection& bus, QObject* parent = nullptr);
    ~StatusItem() override;

    // Shows the content; only the parts that changed are sent to the tray.
    void setContent(const StatusItemContent& content);

    StatusNotifierItem& notifierItem() { return *m_item; }
    // True while the XEmbed icon stands in for the published item.
    bool usesFallback() const { return m_fallbackShown; }

    // Pixels as the tray protocol carries them.
    static SniPixmaps pixmaps(const QList<QImage>& images);

signals:
    // A click on the item at a screen point; the XEmbed icon reports the pointer's position.
    void clicked(QPoint at);

private:
    void hostChecked(bool available);
    void showFallback(bool show);
    void updateFallback();

    StatusNotifierItem* m_item;
    QSystemTrayIcon* m_fallback = nullptr;
    bool m_fallbackShown = false;
    std::optional<StatusItemContent> m_content;
};

} // namespace lumenvane
