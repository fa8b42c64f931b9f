#pragma once

#include "platform/dbus/HandOff.h"

#include <QDBusContext>
#include <QDBusVariant>
#include <QList>
#include <QMutex>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>

class QDBusArgument;

namespace lumenvane {

// One node of the menu as a tray asks for it: its id, its properties and its children, each child
// a variant holding another node.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<QDBusVariant> children;
};

// An item's properties, as GetGroupProperties answers and ItemsPropertiesUpdated announces them.
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItems = QList<DBusMenuItem>;

// Properties an item lost, as ItemsPropertiesUpdated announces them.
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// One event of an EventGroup call.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuEvents = QList<DBusMenuEvent>;

// The events of one EventGroup call as the menu reads them: only the first kMaxEvents, and of each only its
// id and event name. A call may carry any number of events, and reading each costs the UI thread time; a
// tray sends a few.
struct DBusMenuEventBatch {
    static constexpr int kMaxEvents = 1000;
    DBusMenuEvents events;
};

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEventBatch& batch);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEventBatch& batch);

// A flat menu of plain rows, published as com.canonical.dbusmenu: the menu a tray shows for an item
// (a right click on most hosts). Only the part of the protocol trays use is here: the layout, item
// properties, click events and the open notices, which need no answer since the rows never change
// while shown. A row's action runs after the tray's call has been answered, so that a row that quits
// the application does not leave the tray waiting. The tray's calls may be answered on another thread
// than the one that sets the rows (an item's menu is served from its connection's thread): the rows are
// read under a lock, and actions and `triggered` go to the thread of `actOn`'s object. Its face on the
// bus is the adaptor generated from dbus/com.canonical.dbusmenu.xml, which calls the methods and relays
// the signals named as on the bus.
class DBusMenu : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    static constexpr char kInterface[] = "com.canonical.dbusmenu";
    static constexpr char kPath[] = "/MenuBar";

    struct Row {
        QString title;
        std::function<void()> action;
    };

    explicit DBusMenu(QObject* parent = nullptr);

    // The object on whose thread the actions run and `triggered` is emitted (by default the menu itself), set on
    // that thread. The menu is deleted only after it; clicks still on their way when it ends are dropped.
    void actOn(QObject* home);

    // Replaces the rows; trays that show the menu are told to read it again.
    void setRows(QList<Row> rows);
    uint revision() const;

    // Row i has the id i + 1; the root is 0.
    bool hasItem(int id) const;
    // Runs the row's action for a "clicked" event, after the call is answered and only if the rows are still
    // those the click was meant for; "opened" on the root is told; other events mean nothing here. A row's
    // clicks that come while one of them waits for its action are dropped: a flood of them acts once.
    void event(int id, const QString& eventId);
    // The menu's own events still reach QObject's handler; the D-Bus method above only shares its name.
    using QObject::event;

    // The tray's calls the menu has answered, from any thread: whether the connection is read while a question
    // to it waits.
    quint64 answered() const { return m_answered.load(std::memory_order_relaxed); }

    // A title as the protocol carries it: an underscore marks a mnemonic, so a real one is doubled.
    static QString protocolLabel(const QString& title);

    static uint version() { return 3; }
    static QString textDirection() { return QStringLiteral("ltr"); }
    static QString status() { return QStringLiteral("normal"); }
    static QStringList iconThemePath() { return {}; }

    // The calls as trays make them; an unknown id is answered with an error. Types are spelt out in full
    // as the adaptor names them.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   lumenvane::DBusMenuLayout& layout);
    QList<lumenvane::DBusMenuItem> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) const;
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    // The events of one call: each row acts at most once. Returns the unknown ids, each once.
    QList<int> EventGroup(const lumenvane::DBusMenuEventBatch& batch);
    // The rows are known before the menu opens: nothing to update.
    bool AboutToShow(int id);
    // Names at most kMaxEvents unknown ids, as EventGroup reads at most that many events: a call may carry any
    // number of ids, and the answer is the menu's to keep small.
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) const;

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<lumenvane::DBusMenuItem>& updatedProps,
                                const QList<lumenvane::DBusMenuItemKeys>& removedProps);
    // A row was clicked in the tray's menu; its action runs right after.
    void triggered(int row);
    // The tray opened the menu (its "opened" event on the root).
    void opened();

private:
    // The property names a call asks for, reduced to those an item can have; `all` when it names none.
    struct Filter {
        bool all = true;
        QStringList names;
    };
    static Filter filterOf(const QStringList& names);
    // These three read the rows: the lock is held.
    bool has(int id) const { return id >= 0 && id <= m_rows.size(); }
    QVariantMap properties(int id, const Filter& filter) const;
    DBusMenuLayout layout(int parentId, int depth, const Filter& filter) const;
    void clicked(int row, uint revision);
    void failUnknown(int id);

    QPointer<QObject> m_home{this}; // read on its own thread only
    mutable QMutex m_lock;
    QList<Row> m_rows;
    uint m_revision = 1;
    HandOff<int> m_clicks{this}; // by row
    mutable std::atomic<quint64> m_answered{0};
};

// Registers the types above with Qt D-Bus (once per process).
void registerDBusMenuTypes();

} // namespace lumenvane

Q_DECLARE_METATYPE(lumenvane::DBusMenuLayout)
Q_DECLARE_METATYPE(lumenvane::DBusMenuItem)
Q_DECLARE_METATYPE(lumenvane::DBusMenuItemKeys)
Q_DECLARE_METATYPE(lumenvane::DBusMenuEvent)
Q_DECLARE_METATYPE(lumenvane::DBusMenuEventBatch)
