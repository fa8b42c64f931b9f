#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Small text rules shared by the readers of outside input and the settings.
namespace lumenvane::Text {

// Without spaces and tabs at both ends; other white space is part of the text.
QString trimmedSpacesAndTabs(QStringView text);
// Without tabs and Unicode space separators (the space, no-break space, em space...) at both ends.
QString trimmedBlanks(QStringView text);

// A run of the ASCII digits 0-9 and nothing else (no sign, no spaces) that fits a signed 64-bit integer.
std::optional<qint64> digits(QStringView text);

} // namespace lumenvane::Text
