#pragma once

#include "ui/settings/SettingsRow.h"

#include <optional>

namespace lumenvane {

class CopiedMark;
class ElidedLabel;
class PushButton;

// A row showing a value in monospace (one line, shortened in the middle when long, selectable) with a
// "Copy" button. Copying empties the clipboard and puts `copyValue` (when given) or the shown value on
// it as plain text; the button reads "Copied" for 1.5 s after each click.
//
//   auto* url = group->add(new CopyRow(QStringLiteral("URL"), webhook.endpoint()));
//   connect(&webhook, &WebhookController::endpointChanged, url, [&] { url->setValue(webhook.endpoint()); });
class CopyRow : public SettingsRow {
    Q_OBJECT

public:
    CopyRow(const QString& label, const QString& value, const std::optional<QString>& copyValue = std::nullopt,
            const QString& sub = {}, QWidget* parent = nullptr);

    QString value() const;
    void setValue(const QString& value);

    ElidedLabel* valueWidget() const { return m_value; }
    PushButton* copyButton() const { return m_button; }
    CopiedMark* copiedMark() const { return m_mark; }

private:
    ElidedLabel* m_value = nullptr;
    PushButton* m_button = nullptr;
    CopiedMark* m_mark = nullptr;
    std::optional<QString> m_copyValue;
};

} // namespace lumenvane
