#pragma once

#include <QString>

namespace lumenvane {

// Empties the clipboard, then puts `text` on it as its one plain-text entry. Nothing is logged.
void copyPlainText(const QString& text);

} // namespace lumenvane
