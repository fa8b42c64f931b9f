#pragma once

#include "ui/components/Palette.h"

#include <functional>
#include <optional>

namespace lumenvane {

// The soft fills behind a window's remaining share in the panel's battery list.
class Tones {
public:
    // isLow is the settings' low-warning test (on, and 0 < percent <= threshold); lowColor the
    // colour the user picked. Both are read on every call, so Tones can be built once per paint.
    Tones(Palette palette, std::function<bool(qint64)> isLow, std::function<LowColor()> lowColor);

    const Palette& palette() const { return m_palette; }

    // No clamping: a value outside 0-100 takes the same steps (a negative one is never low).
    QColor softFill(std::optional<qint64> pct) const;

private:
    Palette m_palette;
    std::function<bool(qint64)> m_isLow;
    std::function<LowColor()> m_lowColor;
};

} // namespace lumenvane
