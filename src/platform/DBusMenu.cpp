/*
 * Answers a tray's menu calls over D-Bus from a list of rows and hands clicks on those rows to
 * another object's thread. The streaming operators turn the structs into D-Bus arguments and back,
 * and have to be registered before a call can use them. Calls read the rows and the revision under
 * m_lock, which is not recursive, so signals and actions run with it released. setRows raises the
 * revision, and a click carries the revision it was made at, so that a click on replaced rows does
 * nothing.
 */
#include "platform/DBusMenu.h"

#include "dbusmenuadaptor.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVarLengthArray>

namespace lumenvane {

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayout& layout) {
    argument.beginStructure();
    argument << layout.id << layout.properties;
    // The element type is named so that an empty array, from a node without children, still has a
    // signature. Children travel as variants because a D-Bus signature cannot contain itself.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const QDBusVariant& child : layout.children)
        argument << child;
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayout& layout) {
    argument.beginStructure();
    argument >> layout.id >> layout.properties;
    // Emptied first because the loop appends: a struct used for a second read would keep its old
    // children.
    layout.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        layout.children.append(child);
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item) {
    argument.beginStructure();
    // A D-Bus structure carries no field names, only an order, so this operator and its reader
    // must change together.
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument << keys.id << keys.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& keys) {
    argument.beginStructure();
    argument >> keys.id >> keys.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEventBatch& batch) {
    // Whole events are written, data and timestamp included, so a batch has the same wire type as
    // a list of DBusMenuEvent, although its reader fills in less.
    argument.beginArray(QMetaType::fromType<DBusMenuEvent>());
    for (const DBusMenuEvent& event : batch.events)
        argument << event;
    argument.endArray();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEventBatch& batch) {
    batch.events.clear();
    argument.beginArray();
    // Ending an array or a structure early skips the rest of it unread.
    while (!argument.atEnd() && batch.events.size() < DBusMenuEventBatch::kMaxEvents) {
        // data and timestamp keep their defaults, so code that takes a batch cannot rely on them.
        DBusMenuEvent event;
        argument.beginStructure();
        argument >> event.id >> event.eventId;
        argument.endStructure();
        batch.events.append(event);
    }
    argument.endArray();
    return argument;
}

void registerDBusMenuTypes() {
    // A static's initialiser runs once even when several threads arrive together; the others wait
    // until it is done.
    static const bool done = [] {
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<DBusMenuItems>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEvents>();
        qDBusRegisterMetaType<DBusMenuEventBatch>();
        qDBusRegisterMetaType<QList<int>>();
        return true;
    }();
    (void)done;
}

DBusMenu::DBusMenu(QObject* parent) : QObject(parent) {
    // Comes before the adaptor, so that Qt D-Bus knows the types by the time a call or signal uses
    // them. The adaptor is a child of the menu and is deleted with it.
    registerDBusMenuTypes();
    new DBusMenuAdaptor(this);
}

uint DBusMenu::revision() const {
    const QMutexLocker locker(&m_lock);
    return m_revision;
}

bool DBusMenu::hasItem(int id) const {
    const QMutexLocker locker(&m_lock);
    return has(id);
}

// The layout and the returned revision are read under one lock, so they belong together; otherwise
// a setRows in between could pair old rows with a new number. An unknown id leaves the layout as
// it came and returns 0, while revisions start at 1.
uint DBusMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayout& layout) {
    m_answered.fetch_add(1, std::memory_order_relaxed);
    const QMutexLocker locker(&m_lock);
    if (!has(parentId)) {
        failUnknown(parentId);
        return 0;
    }
    layout = this->layout(parentId, recursionDepth, filterOf(propertyNames));
    return m_revision;
}

QDBusVariant DBusMenu::GetProperty(int id, const QString& name) {
    m_answered.fetch_add(1, std::memory_order_relaxed);
    const QMutexLocker locker(&m_lock);
    if (!has(id)) {
        failUnknown(id);
        // Only fills the return value: over D-Bus the error reply goes out in its place.
        return QDBusVariant(QVariant(0));
    }
    // A name this item lacks gives an empty string and no error, as "label" does on the root,
    // which has only children-display.
    return QDBusVariant(properties(id, filterOf({name})).value(name, QString()));
}

// hasItem lets go of the lock before event takes it, since it cannot be taken twice. The rows may
// change in between, so event checks the id again.
void DBusMenu::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    m_answered.fetch_add(1, std::memory_order_relaxed);
    if (!hasItem(id)) {
        failUnknown(id);
        return;
    }
    event(id, eventId);
}

bool DBusMenu::AboutToShow(int id) {
    m_answered.fetch_add(1, std::memory_order_relaxed);
    if (!hasItem(id))
        failUnknown(id);
    return false;
}

// With 3 rows, the ids {9, 9, 2} put a single 9 in idErrors. The returned list, the menus that
// need an update, is empty in every case.
QList<int> DBusMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) const {
    m_answered.fetch_add(1, std::memory_order_relaxed);
    const QMutexLocker locker(&m_lock);
    // Each unknown id named once, however often it is asked for.
    QSet<int> named;
    for (int id : ids) {
        if (idErrors.size() >= DBusMenuEventBatch::kMaxEvents)
            break;
        if (!has(id) && !named.contains(id)) {
            named.insert(id);
            idErrors.append(id);
        }
    }
    return {};
}

void DBusMenu::setRows(QList<Row> rows) {
    uint revision = 0;
    {
        const QMutexLocker locker(&m_lock);
        m_rows = std::move(rows);
        revision = ++m_revision;
    }
    // Sent with the lock released, as a directly connected slot may read the menu and would
    // otherwise wait forever. The number is the copy taken under the lock; parent 0 stands for the
    // whole menu.
    emit LayoutUpdated(revision, 0);
}

// "save_as" goes out as "save__as".
QString DBusMenu::protocolLabel(const QString& title) {
    QString label = title;
    return label.replace(QLatin1Char('_'), QLatin1String("__"));
}

// {"label", "label", "icon-name"} becomes the single name "label". A list of unknown names only
// leaves names empty with all false, which selects nothing, unlike an empty list, which selects
// everything.
DBusMenu::Filter DBusMenu::filterOf(const QStringList& names) {
    // Only these few names mean anything, so a call's list, however long, is reduced to them once.
    static const QStringList known{QStringLiteral("children-display"), QStringLiteral("label"),
                                   QStringLiteral("enabled"), QStringLiteral("visible")};
    Filter filter;
    filter.all = names.isEmpty();
    for (const QString& name : names)
        if (known.contains(name) && !filter.names.contains(name))
            filter.names.append(name);
    return filter;
}

// The id must have passed has, as it is used as an index without a further check: id 3 reads row
// 2.
QVariantMap DBusMenu::properties(int id, const Filter& filter) const {
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else {
        all.insert(QStringLiteral("label"), protocolLabel(m_rows.at(id - 1).title));
        all.insert(QStringLiteral("enabled"), true);
        all.insert(QStringLiteral("visible"), true);
    }
    if (filter.all)
        return all;
    QVariantMap chosen;
    for (const QString& name : filter.names)
        if (all.contains(name))
            chosen.insert(name, all.value(name));
    return chosen;
}

// With 2 rows, depth 1 gives the root and both rows, each built with depth 0. Depth -1 passes -2
// down, and the recursion still ends there because a row never descends.
DBusMenuLayout DBusMenu::layout(int parentId, int depth, const Filter& filter) const {
    DBusMenuLayout node;
    node.id = parentId;
    node.properties = properties(parentId, filter);
    // Only the root has children; a depth of 0 asks for the node alone, -1 for all levels.
    if (parentId == 0 && depth != 0)
        for (int id = 1; id <= m_rows.size(); ++id)
            node.children.append(QDBusVariant(QVariant::fromValue(layout(id, depth - 1, filter))));
    return node;
}

DBusMenuItems DBusMenu::GetGroupProperties(const QList<int>& ids, const QStringList& names) const {
    m_answered.fetch_add(1, std::memory_order_relaxed);
    // The answer is bounded by the menu, not by the call: each item once, in the order first asked.
    const Filter filter = filterOf(names);
    const QMutexLocker locker(&m_lock);
    // Indexed by id, the root included, so 3 rows need the slots 0 to 3.
    QVarLengthArray<bool, 8> asked(m_rows.size() + 1, false);
    DBusMenuItems items;
    const auto add = [&](int id) {
        // has is tested first because it keeps a foreign id from indexing the array. Such ids are
        // left out without an error: {2, 2, 7} on 3 rows answers item 2 alone.
        if (!has(id) || asked[id])
            return;
        asked[id] = true;
        items.append(DBusMenuItem{id, properties(id, filter)});
    };
    // No ids: every item.
    if (ids.isEmpty())
        for (int id = 0; id <= m_rows.size(); ++id)
            add(id);
    for (int id : ids)
        add(id);
    return items;
}

void DBusMenu::event(int id, const QString& eventId) {
    if (id == 0 && eventId == QLatin1String("opened"))
        emit opened();
    if (id == 0 || eventId != QLatin1String("clicked"))
        return;
    // Held from the check of the id until the revision is passed on, so the click is tied to the
    // rows it was checked against.
    const QMutexLocker locker(&m_lock);
    if (has(id))
        clicked(id - 1, m_revision);
}

void DBusMenu::actOn(QObject* home) {
    m_home = home;
    m_clicks.setReceiver(home);
}

// Callers hold m_lock and the closure locks it again, so tell must queue the closure and not run
// it in place.
void DBusMenu::clicked(int row, uint revision) {
    // After the reply: the action may open a window, or quit. Run on the home's thread, while it lives.
    m_clicks.tell(row, [this, row, revision] {
        // Whoever hears of the click may drop the home, and the menu goes right after it.
        const QPointer<QObject> home = m_home;
        {
            const QMutexLocker locker(&m_lock);
            // A click on an earlier layout meant whatever row stood there then.
            if (m_revision != revision)
                return;
        }
        emit triggered(row);
        // With the home gone the menu may be gone too, so the local pointer is tested before any
        // member is touched again.
        if (!home)
            return;
        std::function<void()> action;
        {
            // A slot of triggered may have called setRows: a click made at revision 4 then finds
            // 5, and the row number would pick a different action.
            const QMutexLocker locker(&m_lock);
            if (m_revision != revision)
                return;
            // Copied, so that it can run with the lock released and survives an action that
            // replaces the rows itself.
            action = m_rows.at(row).action;
        }
        if (action)
            action();
    });
}

QList<int> DBusMenu::EventGroup(const DBusMenuEventBatch& batch) {
    m_answered.fetch_add(1, std::memory_order_relaxed);
    const DBusMenuEvents& events = batch.events;
    // Held over the whole batch, so its ids are all tested against the same rows and its clicks
    // carry one revision.
    const QMutexLocker locker(&m_lock);
    // However many events a call carries, each row acts at most once and each unknown id is named once.
    QVarLengthArray<bool, 8> clicked(m_rows.size() + 1, false);
    QSet<int> unknownSeen;
    QList<int> unknown;
    // With 3 rows, two clicks on id 1 and one on id 9 hand over row 0 once and return {9}.
    for (const DBusMenuEvent& e : events) {
        if (!has(e.id)) {
            if (!unknownSeen.contains(e.id)) {
                unknownSeen.insert(e.id);
                unknown.append(e.id);
            }
            continue;
        }
        if (clicked[e.id] || e.eventId != QLatin1String("clicked"))
            continue;
        clicked[e.id] = true;
        this->clicked(e.id - 1, m_revision);
    }
    return unknown;
}

// sendErrorReply takes the place of the method's normal reply. Outside a D-Bus call there is no
// one to send it to, and the caller just gets the return value.
void DBusMenu::failUnknown(int id) {
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item with id %1").arg(id));
}

} // namespace lumenvane
