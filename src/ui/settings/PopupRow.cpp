/*
 * Couples a combo box to an integer binding inside a settings row. The user's choice travels
 * through tieRow towards the binding, and refresh carries the binding's value back into the
 * picker.
 */
#include "ui/settings/PopupRow.h"

#include <QComboBox>
#include <QStylePainter>

namespace lumenvane {

namespace {

// The pop-up button; inside a faded row it draws as enabled, since the row's opacity is its whole
// disabled look.
class Picker final : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // A disabled widget's option comes without State_Enabled and with the disabled colours.
        // Both are put back, because the style looks at the flag while the pen below takes its
        // colour from the palette group.
        if (!SettingsRow::drawsDisabled(this)) {
            option.state |= QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(QPalette::Active);
        }
        painter.setPen(option.palette.color(QPalette::Text));
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

PopupRow::PopupRow(const QString& label, const QString& sub, const QStringList& titles, Binding<int> index,
                   QWidget* parent)
    : SettingsRow(label, sub, {}, nullptr, parent), m_index(std::move(index)) {
    m_picker = new Picker(this);
    m_picker->addItems(titles);
    setDescribedControl(m_picker);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTrailing(m_picker);
    // The activated signal comes from user choices only, so the setCurrentIndex call in refresh
    // does not write back to the binding.
    connect(m_picker, &QComboBox::activated, this, tieRow(m_index, this, [this] { refresh(); }));
}

QString PopupRow::currentTitle() const {
    return m_picker->currentIndex() < 0 ? QString() : m_picker->currentText();
}

void PopupRow::refresh() {
    const int index = m_index.get ? m_index.get() : -1;
    // With three titles, 0 to 2 select an item, while 3 or -1 clears the picker.
    m_picker->setCurrentIndex(index >= 0 && index < m_picker->count() ? index : -1);
}

} // namespace lumenvane
