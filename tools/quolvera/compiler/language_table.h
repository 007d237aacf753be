// The language table of an installer and of its uninstaller
// (docs/languages.md): for each language of [product] languages its own
// texts from the translation files and the publisher's texts of [text.CODE].
#pragma once

#include <string>
#include <vector>

#include "installer_writer.h"
#include "manifest.h"

namespace quolvera::tool {

// Whether the product carries a language table: any list other than ["en"].
bool HasLanguageTable(const Manifest& m);

// The tool's default text key ("default_caption", ...) in the first
// language, stored in the installer's form.
std::string FirstLanguageDefault(const Manifest& m, const std::string& key);

// The installer's language records: their texts go into script's string
// table (so call this before the header is serialized), with a warning for
// each publisher text a language falls back on. section_names are the
// sections' stored names, in table order.
std::vector<writer::LanguageRecord> InstallLanguages(const Manifest& m, writer::InstallScript& script,
                                                     const std::vector<std::string>& section_names,
                                                     std::vector<Warning>* warnings);
std::vector<writer::LanguageRecord> UninstallLanguages(const Manifest& m, writer::UninstallScript& script);

// The language the install ran in, for the uninstaller: an INI file beside
// it, $INSTDIR\FILE.ini with [Language] Language=$LANGID, which the success hook
// writes at its end (after a signed build's carried uninstaller) and the
// uninstaller reads and deletes. Not in the uninstaller itself: the one a
// signed build carries cannot change.
std::string LanguageRecordFile(const std::string& uninstaller_file);
script::Step LanguageRecordStep(const std::string& uninstaller_file);

}  // namespace quolvera::tool
