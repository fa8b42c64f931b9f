#include "ui/settings/PopupRow.h"

#include <QComboBox>

namespace lumenvane {

PopupRow::PopupRow(const QString& label, const QString& sub, const QStringList& titles, Binding<int> index,
                   QWidget* parent)
    : SettingsRow(label, sub, {}, nullptr, parent), m_index(std::move(index)) {
    m_picker = new QComboBox(this);
    m_picker->addItems(titles);
    m_picker->setAccessibleName(label);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTrailing(m_picker);
    connect(m_picker, &QComboBox::activated, this, tieRow(m_index, this, [this] { refresh(); }));
}

QString PopupRow::currentTitle() const {
    return m_picker->currentIndex() < 0 ? QString() : m_picker->currentText();
}

void PopupRow::refresh() {
    const int index = m_index.get ? m_index.get() : -1;
    m_picker->setCurrentIndex(index >= 0 && index < m_picker->count() ? index : -1);
}

} // namespace lumenvane
