/*
 * Turns the build's version, number and identifier macros into strings, trimming each one and
 * using a fixed fallback when nothing but whitespace is left.
 */
#include "model/AppInfo.h"

namespace lumenvane::AppInfo {

namespace {

QString orDefault(const char* value, const char* fallback) {
    const QString text = QString::fromUtf8(value).trimmed();
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

} // namespace

QString version() {
    return orDefault(LUMENVANE_VERSION, "1.0");
}

QString build() {
    return orDefault(LUMENVANE_BUILD, "1");
}

QString bundleIdentifier() {
    return orDefault(LUMENVANE_BUNDLE_ID, "app.lumenvane.Lumenvane");
}

} // namespace lumenvane::AppInfo
