// A client that sends the menu one call with inputs no tray would send, from a process of its own, and prints
// what came back: for GetGroupProperties the ids answered, for EventGroup the unknown ids named, for
// AboutToShowGroup how many unknown ids were named.
// Usage: tray_menu_flood <service> GetGroupProperties|EventGroup|AboutToShowGroup

#include "platform/DBusMenu.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>

using namespace lumenvane;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    registerDBusMenuTypes();
    const QString method = QString::fromLatin1(argv[2]);
    QDBusMessage flood =
        QDBusMessage::createMethodCall(QString::fromLatin1(argv[1]), "/MenuBar", "com.canonical.dbusmenu", method);
    if (method == "GetGroupProperties") {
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
