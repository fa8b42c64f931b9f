#pragma once

// Catches what the views hand to the desktop's opener (QDesktopServices::openUrl) for the schemes
// given, instead of starting a browser or a mail program.

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;

    explicit UrlRecorder(QStringList schemes = {QStringLiteral("https"), QStringLiteral("http"),
                                                QStringLiteral("mailto")})
        : m_schemes(std::move(schemes)) {
        for (const QString& scheme : std::as_const(m_schemes))
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlRecorder() override {
        for (const QString& scheme : std::as_const(m_schemes))
            QDesktopServices::unsetUrlHandler(scheme);
    }

public slots:
    void open(const QUrl& url) { opened.append(url); }

private:
    QStringList m_schemes;
};
