#pragma once
// Turning texts and documents into clean term lists. Terms compare under
// Unicode canonical equivalence; trimming removes whitespace and line breaks
// at both ends. Pure; safe from any thread.
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/Uuid.h"
#include "quillo/domain/Hotword/HotwordDocument.h"

namespace quillo::domain::HotwordTermUtilities {

// The group that imported terms go to: 9D8BFEA6-5F36-4DAB-B95E-BDFE5E44F3D8.
Uuid importedGroupID();

// Trimmed, blanks dropped, later repetitions dropped.
std::vector<std::string> normalizedTerms(const std::vector<std::string> &terms);

// The first occurrence of each term (canonically equivalent texts are one).
std::vector<std::string> uniquePreservingOrder(const std::vector<std::string> &terms);

// One term per distinct non-blank line (any line break, CR LF included).
std::vector<std::string> lines(std::string_view text);

// "Imported", or "Imported 2", "Imported 3", ... : the first name not already
// used (names compared trimmed and lower-cased).
std::string nextImportedGroupName(const std::vector<HotwordGroup> &groups);

// The terms of enabled entries in enabled groups, in order, normalised.
std::vector<std::string> enabledTerms(const HotwordDocument &document);

} // namespace quillo::domain::HotwordTermUtilities
