#pragma once

#include "ui/settings/SettingsRow.h"

namespace lumenvane {

// A row that only informs: its value in the secondary colour at the trailing edge. A pane that shows
// a live value calls setValue() from the value's change signal.
//
//   auto* status = group->add(new ValueRow(QStringLiteral("Status"), webhook.statusText()));
class ValueRow : public SettingsRow {
    Q_OBJECT

public:
    ValueRow(const QString& label, const QString& value, const QString& sub = {}, QWidget* parent = nullptr);

    QString value() const;
    void setValue(const QString& value);
    ToneLabel* valueWidget() const { return m_value; }

private:
    ToneLabel* m_value = nullptr;
};

} // namespace lumenvane
