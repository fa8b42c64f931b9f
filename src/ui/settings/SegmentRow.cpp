/*
 * Ties a segmented control to an integer binding: a clicked index goes through tieRow towards the
 * binding, and refresh shows the binding's value, or no selection when there is no getter.
 */
#include "ui/settings/SegmentRow.h"

#include "ui/settings/SegmentedControl.h"

namespace lumenvane {

SegmentRow::SegmentRow(const QString& label, const QString& sub, const QStringList& titles, Binding<int> index,
                       QWidget* parent)
    : SettingsRow(label, sub, {}, nullptr, parent), m_index(std::move(index)) {
    m_control = new SegmentedControl(titles, this);
    setTrailing(m_control);
    setDescribedControl(m_control);
    connect(m_control, &SegmentedControl::segmentClicked, this, tieRow(m_index, this, [this] { refresh(); }));
}

void SegmentRow::refresh() {
    m_control->setSelectedIndex(m_index.get ? m_index.get() : -1);
}

} // namespace lumenvane
