/*
 * Makes a settings row behave as one large button: the base row supplies the label and the arrow,
 * and a see-through button stretched over both takes the clicks. A click runs the stored action,
 * and the URL form is simply an action that opens the address. The cover has to match the row's
 * size and lie above its siblings, so both are restored at each resize.
 */
#include "ui/settings/LinkRow.h"

#include "ui/components/Shapes.h"
#include "ui/settings/FocusButton.h"
#include "ui/settings/SettingsStyle.h"
#include "ui/settings/ToneLabel.h"

#include <QDesktopServices>
#include <QPainter>
#include <QResizeEvent>

namespace lumenvane {

namespace {

// Transparent over the row: it only takes the clicks and shows pressing and keyboard focus.
class RowCover final : public FocusButton {
public:
    explicit RowCover(QWidget* parent) : FocusButton(parent, QAccessible::Link) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (!isDown() && !showsFocusRing())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal scale = Shapes::deviceScale(painter);
        const QRectF box = QRectF(rect()).adjusted(1, 2, -1, -1);
        if (isDown())
            painter.fillPath(Shapes::roundedRect(box, 6, scale), SettingsStyle::hairLine(dark()));
        if (showsFocusRing())
            paintFocusRing(painter, Shapes::roundedRect(box, 6, scale));
    }
};

} // namespace

LinkRow::LinkRow(const QString& label, const QString& sub, std::function<void()> action, QWidget* parent)
    : SettingsRow(label, sub, {}, nullptr, parent), m_action(std::move(action)) {
    setTrailing(new ToneLabel(QStringLiteral("↗"), 13, QFont::Normal, TextTone::secondary, this));
    m_button = new RowCover(this);
    // RowCover never paints this text, so the label is not drawn twice.
    m_button->setText(label);
    setDescribedControl(m_button);
    // A sibling stacked above the cover would receive the mouse first.
    m_button->raise();
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a row without an action ignores the click.
        if (m_action)
            m_action();
    });
}

// The lambda holds its own copy of the URL, so the caller's may go away.
LinkRow::LinkRow(const QString& label, const QString& sub, const QUrl& url, QWidget* parent)
    : LinkRow(
          label, sub, [url] { QDesktopServices::openUrl(url); }, parent) {}

void LinkRow::resizeEvent(QResizeEvent* event) {
    SettingsRow::resizeEvent(event);
    m_button->setGeometry(rect());
    m_button->raise();
}

} // namespace lumenvane
