/*
 * Chooses the providers and usage that the style previews draw.
 */
#include "ui/settings/panes/StylePreview.h"

#include "model/AppSettings.h"
#include "model/UsageStore.h"

namespace lumenvane::StylePreview {

QList<LabelEntry> entries(const AppSettings& settings, const UsageStore& store) {
    QList<Provider> providers = settings.barProviders();
    if (providers.isEmpty())
        providers = {Provider::claude, Provider::chatgpt};
    bool real = false;
    for (Provider p : providers)
        real = real || store.data(p).has_value();
    // The choice is made for the whole list: if only Claude has data, ChatGPT's entry stays empty
    // instead of mixing sample numbers with real ones.
    QList<LabelEntry> result;
    for (Provider p : providers)
        result.append({p, real ? store.data(p) : std::optional(SampleData::usage(p, store.now()))});
    return result;
}

} // namespace lumenvane::StylePreview
