#pragma once

#include "model/Usage.h"

#include <optional>

namespace lumenvane {

// One provider's item in the tray label. The provider is its identity, so a label holds each
// provider at most once and an item keeps its identity from one drawing to the next.
struct LabelEntry {
    Provider provider = Provider::claude;
    std::optional<ProviderUsage> usage; // absent when the store has nothing for the provider

    Provider id() const { return provider; }

    friend bool operator==(const LabelEntry&, const LabelEntry&) = default;
};

} // namespace lumenvane
