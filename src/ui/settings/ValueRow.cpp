/*
 * Keeps the value nowhere but in the trailing ToneLabel's text, which value() reads back; the
 * constructor and setValue() both also pass it on as the accessible value, so the two stay equal.
 */
#include "ui/settings/ValueRow.h"

#include "ui/settings/ToneLabel.h"

namespace lumenvane {

ValueRow::ValueRow(const QString& label, const QString& value, const QString& sub, QWidget* parent)
    : SettingsRow(label, sub, {}, nullptr, parent) {
    m_value = new ToneLabel(value, 13, QFont::Normal, TextTone::secondary, this);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTrailing(m_value);
    setAccessibleValue(value);
}

QString ValueRow::value() const {
    return m_value->text();
}

void ValueRow::setValue(const QString& value) {
    m_value->setText(value);
    setAccessibleValue(value);
}

} // namespace lumenvane
