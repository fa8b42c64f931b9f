#pragma once

#include "ui/components/AppearancePalette.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QWidget>

// Pictures of views for a person to look at: every view test writes
// build/tests/<area>/<name>-<dark|light>@2x.png through these helpers.
namespace viewsnapshot {

// Gives the widget (and its children) the palette of one appearance.
inline void setAppearance(QWidget* widget, bool dark) {
    widget->setPalette(lumenvane::appearancePalette(dark));
}

// The folder for an area's pictures under build/tests/, made on first use. Test executables live in
// build/tests/ or, for areas with a CMakeLists.txt of their own, one folder deeper. A run with another
// font than Debian's default (LUMENVANE_TEST_FONT, set by CTest) writes into a folder of its own.
inline QString folder(const QString& area) {
    QDir dir(QCoreApplication::applicationDirPath());
    if (dir.dirName() != QStringLiteral("tests"))
        dir.cdUp();
    const QString font = qEnvironmentVariable("LUMENVANE_TEST_FONT");
    const QString path = dir.absoluteFilePath(font.isEmpty() ? area : area + u'/' + font);
    QDir().mkpath(path);
    return path;
}

// The widget drawn at the given scale onto a transparent image, as it is now laid out.
inline QImage render(QWidget* widget, qreal devicePixelRatio = 2) {
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    QImage image((QSizeF(widget->size()) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline QString path(const QString& area, const QString& name, bool dark) {
    return QStringLiteral("%1/%2-%3@2x.png").arg(folder(area), name, dark ? "dark" : "light");
}

// Draws the widget at scale 2 and saves it; true when the file was written.
inline bool save(QWidget* widget, const QString& area, const QString& name, bool dark) {
    return render(widget, 2).save(path(area, name, dark));
}

// The texts under `root`, as it is laid out now, that a shown label or button cuts: a one-line label
// or a button narrower than its text, a wrapping label shorter than its lines. Empty when every text
// shows whole.
inline QStringList cutTexts(QWidget* root) {
    QStringList cut;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty())
            continue;
        const bool whole = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                             : label->width() >= label->sizeHint().width();
        if (!whole)
            cut << label->text();
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(root) && !button->text().isEmpty() && button->width() < button->sizeHint().width())
            cut << button->text();
    }
    return cut;
}

} // namespace viewsnapshot
