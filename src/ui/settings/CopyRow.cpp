/*
 * Builds the trailing part of a value row, a shortened label beside a button, and wires the button
 * to the clipboard. The label keeps both the full and the displayed text, so a click can copy what
 * the ellipsis hides. After the copy the click raises the mark, which retitles the button by
 * itself.
 */
#include "ui/settings/CopyRow.h"

#include "ui/components/Palette.h"
#include "ui/settings/Clipboard.h"
#include "ui/settings/CopiedMark.h"
#include "ui/settings/ElidedLabel.h"
#include "ui/settings/PushButton.h"
#include "ui/settings/SettingsStyle.h"

#include <QEvent>
#include <QHBoxLayout>

namespace lumenvane {

namespace {

// The value in the secondary colour of its own palette's appearance.
class ValueText final : public ElidedLabel {
public:
    ValueText(const QString& text, QWidget* parent) : ElidedLabel(text, parent) {
        setFont(SettingsStyle::monoFont(12));
        recolour();
    }

protected:
    void changeEvent(QEvent* event) override {
        ElidedLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !m_recolouring)
            recolour();
    }

private:
    // Starts again from the inherited palette: with an empty one set, palette() no longer carries
    // the colours of the previous run, and the muted colour is taken from the current appearance.
    // Both setPalette() calls send PaletteChange straight back to changeEvent(), so without
    // m_recolouring this would call itself without end.
    void recolour() {
        m_recolouring = true;
        setPalette(QPalette());
        QPalette p = palette();
        const QColor colour = Palette::fromPalette(p).muted();
        p.setColor(QPalette::WindowText, colour);
        p.setColor(QPalette::Text, colour);
        setPalette(p);
        m_recolouring = false;
    }
    bool m_recolouring = false;
};

} // namespace

CopyRow::CopyRow(const QString& label, const QString& value, const std::optional<QString>& copyValue,
                 const QString& sub, QWidget* parent)
    : SettingsRow(label, sub, {}, nullptr, parent), m_copyValue(copyValue) {
    auto* trailing = new QWidget(this);
    auto* layout = new QHBoxLayout(trailing);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_value = new ValueText(value, trailing);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_button = new PushButton(QStringLiteral("Copy"), RowButtonRole::normal, trailing);
    m_button->setAccessibleDescription(label);
    // The stretch of 1 gives the label the spare width, while the button has none and stays at its
    // own size.
    layout->addWidget(m_value, 1, Qt::AlignVCenter);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
    trailing->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setTrailing(trailing);
    setAccessibleValue(value);

    m_mark = new CopiedMark(this);
    m_mark->follow(m_button);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // An explicit copy value wins, even an empty one. The fallback is fullText(), since text()
        // may contain the ellipsis.
        copyPlainText(m_copyValue.value_or(m_value->fullText()));
        m_mark->mark();
    });
}

QString CopyRow::value() const {
    return m_value->fullText();
}

void CopyRow::setValue(const QString& value) {
    m_value->setFullText(value);
    setAccessibleValue(value);
}

} // namespace lumenvane
