#pragma once
// Localised string tables: bundle()/strings/<lang>/<Table>*.strings, files in
// the "key" = "value"; form (C escapes, // and /* */ comments). A table may be
// split over several files (Localizable.core.strings, Localizable.ui.strings, ...)
// that are merged. "Localizable" is the default table; "Errors" the other one.
// English ("en") is the default language; setLanguage("ru") selects Russian,
// falling back to English per key.
#include <optional>
#include <string>

namespace kvn::strings {
// None when the key is missing: each caller applies its own rule
// (empty text, or the key itself).
std::optional<std::string> lookup(const std::string& key, const std::string& table = "Localizable");
// Convenience: the text, or the key itself when missing (NSLocalizedString).
std::string localized(const std::string& key, const std::string& table = "Localizable");
void setLanguage(const std::string& lang);
// Drops cached tables (tests that change bundle()).
void reload();
}  // namespace kvn::strings
