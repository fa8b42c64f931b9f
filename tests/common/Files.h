#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// Plain file access for fixtures: tests write the files the code under test finds and read what it left.
namespace testfiles {

// Writes `bytes` to `file`, making its folder first; true when all of it was written.
inline bool write(const QString& file, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The whole file, or nothing when it cannot be read.
inline QByteArray read(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's top-level JSON object, or an empty one when it is missing or is no object.
inline QJsonObject readObject(const QString& file) {
    return QJsonDocument::fromJson(read(file)).object();
}

} // namespace testfiles
