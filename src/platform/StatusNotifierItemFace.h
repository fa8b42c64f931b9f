#pragma once

#include "platform/SniTypes.h"
#include "platform/dbus/HandOff.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <functional>

namespace lumenvane {

// What the tray reads of an item and the calls it makes, answered on the thread that reads the item's
// connection, never the UI thread (see dbus/ServedObject.h): a peer that floods the item with calls costs
// that thread, not the windows, and cannot leave the connection deaf. The item owns its face, sets its
// values from the UI thread, announces their changes itself, and hears of the tray's calls through
// a callback, once per kind of call until it acts on it. Its side on the bus is the adaptor generated from
// dbus/org.kde.StatusNotifierItem.xml, which reads the properties below and calls the methods under the interface's own
// names.
class StatusNotifierItemFace : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(lumenvane::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(lumenvane::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(lumenvane::SniPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    Q_PROPERTY(lumenvane::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menuPath)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    // The item never asks for attention, so both descriptions are the icon's.
    Q_PROPERTY(QString IconAccessibleDesc READ accessibleDescription)
    Q_PROPERTY(QString AttentionAccessibleDesc READ accessibleDescription)
public:
    static constexpr char kPath[] = "/StatusNotifierItem";
    static constexpr char kInterface[] = "org.kde.StatusNotifierItem";

    // Tells the trays on `bus` that a value changed, from the caller's thread, in order with what it sends next.
    static void announce(const QDBusConnection& bus, const QString& member, const QVariantList& arguments = {});

    // What the item shows, as the UI thread last set it.
    struct Values {
        QString id;
        QString title;
        SniPixmaps icon;
        SniToolTip toolTip;
        QString label;
        QString labelGuide;
        QString accessibleDescription;
        QString menuPath;
    };

    // The tray's calls that the item acts on.
    enum class Call { activate, secondaryActivate, contextMenu, activationToken };

    // A call of the tray, told on the receiver's thread. Until it is told, more calls of that kind are
    // answered and dropped, so that a flood of clicks reaches the receiver as one.
    using OnCall = std::function<void(Call call, QPoint at)>;

    // The face goes after `receiver`.
    StatusNotifierItemFace(Values values, QObject* receiver, OnCall onCall);

    // The connection the face is served on: its backlog of replies bounds the answers (before the face
    // moves to that connection's thread).
    void serveOn(const QDBusConnection& bus);
    // Replies not yet taken by the bus beyond which the icons are answered empty: a tray reads an item's
    // icons in tens of kilobytes, and only a client that asks far faster than it reads the answers (a flood)
    // piles up more. Once the backlog is gone, the face says its icon and tooltip changed, so that a tray
    // that was answered empty meanwhile reads them again.
    static constexpr long kMaxBacklogBytes = 2 * 1024 * 1024;
    static constexpr int kBacklogCheckMs = 200;

    // From any thread.
    void setValues(Values values);

    // Calls and property reads the face has answered, from any thread: whether the connection is read
    // while a question to it waits.
    quint64 answered() const { return m_answered.load(std::memory_order_relaxed); }

    // What the tray reads and calls; each counts as answered.
    QString category() const { return served(QStringLiteral("ApplicationStatus")); }
    QString id() const;
    QString title() const;
    QString status() const { return served(QStringLiteral("Active")); }
    int windowId() const { return served(0); }
    QString noName() const { return served(QString()); }
    SniPixmaps noPixmaps() const { return served(SniPixmaps()); }
    SniPixmaps iconPixmap() const;
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return served(false); }
    QDBusObjectPath menuPath() const;
    QString label() const;
    QString labelGuide() const;
    QString accessibleDescription() const;

    void Activate(int x, int y) { tell(Call::activate, QPoint(x, y)); }
    void SecondaryActivate(int x, int y) { tell(Call::secondaryActivate, QPoint(x, y)); }
    void ContextMenu(int x, int y) { tell(Call::contextMenu, QPoint(x, y)); }
    // The wheel over the item means nothing here; answering keeps the tray from logging an error.
    void Scroll(int, const QString&) { served(0); }
    // Sent just before Activate: the token lets the window that the click opens take the focus. A newer
    // token replaces one not yet taken.
    void ProvideXdgActivationToken(const QString& token);
    // The token of the last activationToken call.
    QString token() const;

private:
    template <typename T> T served(T value) const {
        m_answered.fetch_add(1, std::memory_order_relaxed);
        return value;
    }
    // One of the values, read under the lock.
    template <typename T> T read(T Values::*field) const {
        const QMutexLocker locker(&m_lock);
        return served(m_values.*field);
    }
    void tell(Call call, QPoint at);
    // Whether replies pile up unread; if so, answers with pictures are shed until they are gone.
    bool backlogged() const;
    void checkBacklog();
    long backlog() const;

    mutable QMutex m_lock;
    Values m_values;
    QString m_token;
    const OnCall m_onCall;
    HandOff<Call> m_calls;
    mutable std::atomic<quint64> m_answered{0};
    QDBusConnection m_bus{QString()};
    mutable bool m_shedding = false; // on the face's thread only
};

} // namespace lumenvane
