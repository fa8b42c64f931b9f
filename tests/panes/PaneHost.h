#pragma once

// A pane as the settings window's detail column holds it: in a column 520 px wide, 24 px in from each
// side and the bottom, on the window's background, as tall as the pane needs: pictures of a pane at its
// full length, where the window shows only what fits.

#include "common/ViewSnapshot.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace paneshost {

inline constexpr int kColumnWidth = 520;

struct PaneHost {
    QWidget widget;
    QWidget* pane = nullptr;

    // `padded`: inside the column's scroll view; About sits in the column directly.
    explicit PaneHost(QWidget* content, bool padded = true) : pane(content) {
        auto* layout = new QVBoxLayout(&widget);
        const int padding = padded ? 24 : 0;
        layout->setContentsMargins(padding, 0, padding, padding);
        layout->addWidget(content);
        widget.setAutoFillBackground(true);
        widget.setFixedWidth(kColumnWidth);
        setDark(false);
    }

    void setDark(bool dark) { viewsnapshot::setAppearance(&widget, dark); }

    // Shows it at the height its content needs; true once it is on screen.
    bool show() {
        widget.resize(kColumnWidth,
                      widget.hasHeightForWidth() ? widget.heightForWidth(kColumnWidth) : widget.sizeHint().height());
        widget.show();
        return QTest::qWaitForWindowExposed(&widget);
    }

    // Both appearances as build/tests/settings/<name>-<dark|light>@2x.png; ends in the light one.
    bool snapshots(const QString& name) {
        bool ok = true;
        for (bool dark : {true, false}) {
            setDark(dark);
            widget.resize(kColumnWidth, widget.hasHeightForWidth() ? widget.heightForWidth(kColumnWidth)
                                                                   : widget.sizeHint().height());
            ok = viewsnapshot::save(&widget, QStringLiteral("settings"), name, dark) && ok;
        }
        return ok;
    }
};

// The row of the given kind with this label, or null.
template <typename Row> Row* row(QWidget* pane, const QString& label) {
    for (Row* r : pane->findChildren<Row*>())
        if (r->label() == label)
            return r;
    return nullptr;
}

// The label showing exactly this text, or null.
inline QLabel* findLabel(QWidget* pane, const QString& text) {
    for (QLabel* l : pane->findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}

} // namespace paneshost
