// A client that sends an item calls no tray would send, from a process of its own.
// With two arguments it sends the menu one call with huge inputs and prints what came back: for
// GetGroupProperties the ids answered, for EventGroup the unknown ids named, for AboutToShowGroup how many
// unknown ids were named.
// With a count, it sends that many calls one after the other without waiting for any answer (the menu's
// GetGroupProperties as above, or the item's IconPixmap or GetAll), then waits for the answers and prints
// how many were answered and how many refused.
// Usage: tray_menu_flood <service> GetGroupProperties|EventGroup|AboutToShowGroup|IconPixmap|GetAll [count]

#include "platform/DBusMenu.h"

#include "common/Pipelined.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>

using namespace lumenvane;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    registerDBusMenuTypes();
    const QString service = QString::fromLatin1(argv[1]);
    const QString method = QString::fromLatin1(argv[2]);
    QDBusMessage flood = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", method);
    if (method == "IconPixmap" || method == "GetAll") {
        const bool one = method == "IconPixmap";
        flood = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                               one ? "Get" : "GetAll");
        flood << QStringLiteral("org.kde.StatusNotifierItem");
        if (one)
            flood << QStringLiteral("IconPixmap");
    } else if (method == "GetGroupProperties") {
        // 100,000 ids: every item, many times, among unknown ones; 1,001 names, one of them known.
        QList<int> ids;
        for (int i = 0; i < 100'000; ++i)
            ids.append(i % 2 ? (i / 2) % 4 : 10 + i);
        QStringList names;
        for (int i = 0; i < 1'000; ++i)
            names.append(QStringLiteral("no-such-property-%1").arg(i % 500));
        names.append("label");
        flood.setArguments({QVariant::fromValue(ids), names});
    } else if (method == "AboutToShowGroup") {
        // 100,000 ids, none of them known.
        QList<int> ids;
        for (int i = 0; i < 100'000; ++i)
            ids.append(1'000 + i);
        flood.setArguments({QVariant::fromValue(ids)});
    } else {
        // 100,000 clicks on the three rows.
        DBusMenuEvents clicks;
        for (int i = 0; i < 100'000; ++i)
            clicks.append({1 + i % 3, "clicked", QDBusVariant(0), uint(i)});
        flood.setArguments({QVariant::fromValue(clicks)});
    }
    if (argc == 4) {
        const int count = QString::fromLatin1(argv[3]).toInt();
        const int answered = pipelined(flood, count, 120'000);
        std::printf("answered %d refused %d\n", answered, count - answered);
        return 0;
    }
    const QDBusMessage reply = QDBusConnection::sessionBus().call(flood, QDBus::Block, 60'000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "%s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    if (method == "AboutToShowGroup") {
        const auto unknown = qdbus_cast<QList<int>>(reply.arguments().value(1).value<QDBusArgument>());
        std::printf("%lld\n", static_cast<long long>(unknown.size()));
        return 0;
    }
    const QDBusArgument answer = reply.arguments().at(0).value<QDBusArgument>();
    QStringList out;
    if (method == "GetGroupProperties") {
        for (const DBusMenuItem& item : qdbus_cast<DBusMenuItems>(answer))
            out << QString::number(item.id) + u':' + item.properties.keys().join(u',');
    } else {
        for (int id : qdbus_cast<QList<int>>(answer))
            out << QString::number(id);
    }
    std::printf("%s\n", qPrintable(out.join(u' ')));
    return 0;
}
