// The user defaults file read from arbitrary bytes: it loads, or it is moved aside intact and the store starts
// empty; in either case the next save writes a file that reads back the same.

#include "fuzz/FuzzCheck.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using lumenvane::Defaults;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir home;
    FUZZ_CHECK(home.isValid());
    QDir dir(home.path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);

    const QByteArray bytes = fuzz::bytes(data, size);
    const QString path = dir.filePath(QStringLiteral("defaults.json"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        FUZZ_CHECK(file.write(bytes) == bytes.size());
    }

    Defaults defaults(path);
    if (!defaults.quarantinedPath().isEmpty()) {
        FUZZ_CHECK(defaults.keys().isEmpty());
        FUZZ_CHECK(!QFile::exists(path));
        FUZZ_CHECK(readAll(defaults.quarantinedPath()) == bytes);
        FUZZ_CHECK(!defaults.lastError().isEmpty());
    } else {
        FUZZ_CHECK(readAll(path) == bytes);
    }

    // Touch every value through the typed getters, then save and read the file back.
    for (const QString& key : defaults.keys()) {
        (void)defaults.boolValue(key);
        (void)defaults.integer(key);
        (void)defaults.number(key);
        (void)defaults.string(key);
        (void)defaults.date(key);
        (void)defaults.data(key);
        (void)defaults.dictionary(key);
    }
    const QString probe = QStringLiteral("fuzz.probe");
    defaults.setValue(probe, true);
    FUZZ_CHECK(defaults.lastError().isEmpty());

    Defaults reread(path);
    FUZZ_CHECK(reread.quarantinedPath().isEmpty());
    FUZZ_CHECK(reread.keys() == defaults.keys());
    for (const QString& key : defaults.keys()) {
        FUZZ_CHECK(reread.integer(key) == defaults.integer(key));
        FUZZ_CHECK(reread.boolValue(key) == defaults.boolValue(key));
        FUZZ_CHECK(reread.string(key) == defaults.string(key));
        FUZZ_CHECK(reread.data(key) == defaults.data(key));
        FUZZ_CHECK(reread.dictionary(key).has_value() == defaults.dictionary(key).has_value());
        FUZZ_CHECK(reread.date(key).has_value() == defaults.date(key).has_value());
    }
    return 0;
}
