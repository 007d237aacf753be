// Every class of manifest error names the manifest, the line and the column
// of what is wrong, and says what it is: TOML syntax, unknown keys, wrong
// types, missing files, undefined labels, and the manifest's own rules.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_support.h"
#include "contents.h"

namespace quolvera::tool {
namespace {

// Feeds faulty manifests to the reader and the builder and checks where each complaint points as
// well as what it says. A table of these records drives the main test: each holds a complete
// manifest, the expected position and a part of the message. The fixture writes the few files that
// the manifests refer to. Further tests run the real program once, to check its output and exit
// code, and read manifests that are accepted but leave warnings with a position of their own.
struct ErrorCase {
  const char* name;
  const char* manifest;
  int line;
  int column;
  const char* message;  // a part of the message
};

const char kProduct[] = "[product]\nname = \"Demo\"\n";

// Every manifest below starts with these two lines (line 1 and 2).
std::string WithProduct(const std::string& rest) { return std::string(kProduct) + rest; }

// A manifest with one component (lines 1 to 4), and with a files entry (line 5).
#define kComponent "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n"
#define kFilesEntry kComponent "[[component.files]]\n"

const ErrorCase kCases[] = {
    // TOML syntax.
    {"unterminated string", "[product]\nname = \"Demo\ncaption = \"x\"\n", 2, 13, "TOML syntax"},
    {"key defined twice", "[product]\nname = \"a\"\nname = \"b\"\n", 3, 8, "TOML syntax"},
    {"table header not closed", "[product\nname = \"a\"\n", 1, 9, "TOML syntax"},
    // Unknown keys.
    {"unknown top-level table", "[produt]\nname = \"x\"\n", 1, 2,
     "unknown key 'produt' in the manifest (did you mean 'product'?)"},
    {"unknown key in [product]", "[product]\nname = \"a\"\nvesion = \"1.0\"\n", 3, 1,
     "unknown key 'vesion' in [product] (did you mean 'version'?)"},
    // LZMA's dictionary.
    {"dictionary not a power of two", "[product]\nname = \"a\"\n[build]\ndictionary = \"48M\"\n", 4, 14,
     "'dictionary': \"48M\" is no power of two from 64K to 256M"},
    {"dictionary over 256M", "[product]\nname = \"a\"\n[build]\ndictionary = \"512M\"\n", 4, 14, "from 64K to 256M"},
    {"dictionary under 64K", "[product]\nname = \"a\"\n[build]\ndictionary = 4096\n", 4, 14, "'dictionary'"},
    {"dictionary of an unknown unit", "[product]\nname = \"a\"\n[build]\ndictionary = \"32X\"\n", 4, 14,
     "\"32X\" is no power of two"},
    // Product metadata.
    {"version with a letter", "[product]\nname = \"a\"\nversion = \"1.2.x\"\n", 3, 11,
     "'version': \"1.2.x\" is no version"},
    {"version of five numbers", "[product]\nname = \"a\"\nversion = \"1.2.3.4.5\"\n", 3, 11,
     "up to four numbers of 0 to 65535"},
    {"version number too large", "[product]\nname = \"a\"\nversion = \"1.65536\"\n", 3, 11, "is no version"},
    {"version with an empty part", "[product]\nname = \"a\"\nversion = \"1..2\"\n", 3, 11, "is no version"},
    {"version as a number", "[product]\nname = \"a\"\nversion = 2\n", 3, 11, "must be a string"},
    {"product id with a backslash", "[product]\nname = \"a\"\nid = 'Vendor\\App'\n", 3, 6,
     "the product id names a registry key"},
    {"empty product id", "[product]\nname = \"a\"\nid = \"\"\n", 3, 6, "the product id must not be empty"},
    {"url without a scheme", "[product]\nname = \"a\"\nurl = \"example.com\"\n", 3, 7,
     "'url': \"example.com\" is no web address"},
    {"url with mailto", "[product]\nname = \"a\"\nurl = \"mailto:help@example.com\"\n", 3, 7,
     "is no web address (http:// or https://, without blanks)"},
    {"support url with a blank", "[product]\nname = \"a\"\nsupport_url = \"https://a.example/x y\"\n", 3, 15,
     "is no web address (http:// or https://, or mailto:"},
    {"unknown scope", "[product]\nname = \"a\"\nscope = \"global\"\n", 3, 9, "'scope' must be one of"},
    {"product icon that is no .ico", "[product]\nname = \"a\"\nicon = \"files/a.txt\"\n", 3, 8,
     "a.txt is not an .ico file"},
    {"arp_icon with no index after its comma", "[product]\nname = \"a\"\narp_icon = '$INSTDIR\\a.exe,x'\n", 3, 12,
     "'arp_icon': \"x\" after the last ',' is no icon index (a number, or -ID for a resource id)"},
    {"arp_icon with nothing after its comma", "[product]\nname = \"a\"\narp_icon = '$INSTDIR\\a.exe,'\n", 3, 12,
     "\"\" after the last ',' is no icon index"},
    {"arp_icon that no file can be", "[product]\nname = \"a\"\narp_icon = '$INSTDIR\\a|b.exe,1'\n", 3, 12,
     "'arp_icon': \"a|b.exe\": the character '|'"},
    {"arp_icon of only an index", "[product]\nname = \"a\"\narp_icon = ',1'\n", 3, 12, "'arp_icon' names no file"},
    {"owned folder with a wildcard",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n  [[component.owned]]\n  path = '$INSTDIR\\logs*'\n"
     "  folder = true\n",
     6, 3, "an owned folder is named without wildcards"},
    {"unknown key in an owned entry",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n  [[component.owned]]\n  paht = 'x'\n", 6, 3,
     "unknown key 'paht' in [[component.owned]] (did you mean 'path'?)"},
    {"unknown key in a files entry",
     "[product]\nname = \"a\"\n[[component]]\nname = \"Core\"\n  [[component.files]]\n  sorce = \"a.txt\"\n", 6, 3,
     "unknown key 'sorce' in [[component.files]] (did you mean 'source'?)"},
    {"unknown key reported at its own line, not at its table's",
     "[product]\nname = \"a\"\ncaption = \"b\"\n\n  vendor = \"c\"\n", 5, 3, "unknown key 'vendor' in [product]"},
    {"unknown key in [wizard]", "[product]\nname = \"a\"\n[wizard]\nauto_advance = true\n", 4, 1,
     "unknown key 'auto_advance' in [wizard]; it takes: license_heading"},
    {"unknown parameter of a step",
     "[product]\nname = \"a\"\n[hooks]\ninit = [ { op = \"sleep\", ms = 5, msec = 3 } ]\n", 4, 34,
     "unknown key 'msec' in the sleep step in hooks.init"},
    {"unknown key in remember_dir",
     "[product]\nname = \"a\"\n[wizard]\nremember_dir = { root = \"HKLM\", key = 'S', vale = \"x\" }\n", 4, 44,
     "unknown key 'vale' in [wizard.remember_dir] (did you mean 'value'?)"},
    // Wrong types.
    {"boolean given as a string",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files\"\nrecursive = "
     "\"yes\"\n",
     7, 13, "'recursive' must be a boolean (true or false), not a string"},
    {"string given as an integer", "[product]\nname = 5\n", 2, 8, "'name' must be a string, not an integer"},
    {"wrong type reported at its key's line, not at its table's",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n\nsize_kb = \"big\"\n", 6, 11,
     "'size_kb' must be an integer"},
    {"steps not an array", "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\nsteps = \"x\"\n", 5, 9,
     "component.steps must be an array of steps, not a string"},
    {"step parameter of the wrong type",
     "[product]\nname = \"a\"\n[hooks]\nsuccess = [ { op = \"sleep\", ms = \"five\" } ]\n", 4, 34,
     "'ms' must be an integer, not a string"},
    {"array of tables given as a string", "install_type = \"Full\"\n[product]\nname = \"a\"\n", 1, 16,
     "'install_type' must be an array, not a string"},
    {"number out of range", "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\nsize_kb = -1\n", 5, 11,
     "'size_kb' must lie between 0 and"},
    {"a choice that is not one", "[product]\nname = \"a\"\n[wizard]\ndetails = \"sometimes\"\n", 4, 11,
     "'details' must be one of \"button\", \"list\", \"none\", not \"sometimes\""},
    {"date-time without an offset",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files/a.txt\"\nfile_time = "
     "2024-05-01T12:00:00\n",
     7, 13, "needs a time zone offset"},
    {"text the ANSI code page has no byte for", "[build]\ntext = \"ansi\"\n[product]\nname = \"\xE6\xBC\xA2\"\n", 4, 8,
     "has no byte in the Windows-1252 code page"},
    {"a text form that is not one", "[build]\ntext = \"utf16\"\n[product]\nname = \"a\"\n", 2, 8,
     "'text' must be one of \"utf8\", \"ansi\", not \"utf16\""},
    // Missing files.
    {"files entry naming a missing file",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files/missing.txt\"\n", 6,
     10, "files/missing.txt does not exist"},
    {"pattern matching no file",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files/*.none\"\n", 6, 10,
     "'files/*.none' matches no files"},
    {"missing license file", "[product]\nname = \"a\"\n[wizard]\nlicense_file = \"nope.txt\"\n", 4, 16,
     "nope.txt does not exist"},
    {"missing source of an extract_file step",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\nsteps = [\n  { op = \"extract_file\", source = "
     "\"gone.bin\" },\n]\n",
     6, 35, "gone.bin does not exist"},
    {"a key password in the manifest", "[product]\nname = \"a\"\n[sign]\npassword = \"secret\"\n", 4, 1,
     "a key password is never written into the manifest"},
    {"a PKCS#12 file and a certificate",
     "[product]\nname = \"a\"\n[sign]\ncertificate = \"c.pem\"\npkcs12 = \"p.p12\"\n", 5, 1,
     "give either 'pkcs12' or 'certificate' and 'key'"},
    {"missing certificate", "[product]\nname = \"a\"\n[sign]\ncertificate = \"c.pem\"\nkey = \"k.pem\"\n", 4, 15,
     "c.pem does not exist"},
    {"unknown key in [sign]", "[product]\nname = \"a\"\n[sign]\ntimestamp = \"http://ts\"\n", 4, 1,
     "unknown key 'timestamp' in [sign]; it takes: certificate, key, pkcs12, password_env, password_file, "
     "timestamp_url, description, url, command"},
    {"a signer command without the installer", "[product]\nname = \"a\"\n[sign]\ncommand = [\"signer\", \"--x\"]\n",
     4, 11, "'command' names the installer to sign with an argument holding {file}"},
    {"a signer command without a program", "[product]\nname = \"a\"\n[sign]\ncommand = []\n", 4, 11,
     "'command' needs a program to run"},
    {"a signer command of numbers", "[product]\nname = \"a\"\n[sign]\ncommand = [\"s\", 7]\n", 4, 17,
     "an argument of 'command'"},
    {"a signer command with a key file", "[product]\nname = \"a\"\n[sign]\ncommand = [\"s\", \"{file}\"]\nkey = \"k.pem\"\n",
     5, 1, "'command' signs with your own signer; its settings go into the command"},
    {"missing uninstaller icon", "[product]\nname = \"a\"\n[uninstaller]\nicon = \"setup.ico\"\n", 4, 8,
     "setup.ico does not exist"},
    // Labels and subroutines.
    {"undefined label in a hook",
     "[product]\nname = \"a\"\n[hooks]\ninit = [\n  { op = \"jump\", target = \"nowhere\" },\n]\n", 5, 27,
     "undefined label 'nowhere' in hooks.init"},
    {"undefined label in a component",
     "[product]\nname = \"a\"\n[[component]]\nname = \"Core\"\nsteps = [\n  { op = \"add_detail_line\", text = \"x\", "
     "label = "
     "\"top\" },\n  { op = \"if_errors\", if_errors = \"tpo\" },\n]\n",
     7, 35, "undefined label 'tpo' in component \"Core\"; its labels are: top, and '.end'"},
    {"label defined twice",
     "[product]\nname = \"a\"\n[hooks]\ninit = [\n  { op = \"sleep\", ms = 1, label = \"again\" },\n  { op = "
     "\"sleep\", ms = 1, "
     "label = \"again\" },\n]\n",
     6, 35, "the label 'again' is defined twice in hooks.init (first at line 5)"},
    {"label that is no name",
     "[product]\nname = \"a\"\n[hooks]\ninit = [ { op = \"sleep\", ms = 1, label = \"1st\" } ]\n", 4, 42,
     "\"1st\" is not a label name"},
    {"unknown subroutine",
     "[product]\nname = \"a\"\n[subroutines]\ncheck = [ { op = \"sleep\", ms = 1 } ]\n[hooks]\ninit = [ { op = "
     "\"call_range\", subroutine = \"chek\" } ]\n",
     6, 44, "unknown subroutine 'chek'; the subroutines are: check"},
    // The manifest's own rules.
    {"unknown op", "[product]\nname = \"a\"\n[hooks]\ninit = [ { op = \"sleeep\" } ]\n", 4, 17,
     "unknown op \"sleeep\""},
    {"step without op", "[product]\nname = \"a\"\n[hooks]\ninit = [ { ms = 3 } ]\n", 4, 10, "needs the key 'op'"},
    {"missing parameter of a step", "[product]\nname = \"a\"\n[hooks]\ninit = [ { op = \"set_output_dir\" } ]\n", 4, 10,
     "needs the parameter 'dir'"},
    {"unknown name of a choice",
     "[product]\nname = \"a\"\n[hooks]\ninit = [ { op = \"message_box\", text = \"x\", button = \"maybe\" } ]\n", 4, 53,
     "unknown 'button' value \"maybe\""},
    {"missing product name", "[product]\ncaption = \"x\"\n", 1, 1, "[product] needs the key 'name'"},
    {"missing key of a files entry",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\ntarget = 'x'\n", 5, 1,
     "[[component.files]] needs the key 'source'"},
    {"unknown install type",
     "[product]\nname = \"a\"\n[[install_type]]\nname = \"Full\"\n[[component]]\nname = \"C\"\ntypes = [\"Full\", "
     "\"Ful\"]\n",
     7, 18, "unknown install type \"Ful\""},
    {"required component not first",
     "[product]\nname = \"a\"\n[[component]]\nname = \"A\"\n[[component]]\nname = \"B\"\nrequired = true\n", 7, 1,
     "only the first component can be required"},
    {"registry entry without data",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.registry]]\nroot = \"HKLM\"\nkey = 'S'\n", 5, 1,
     "needs exactly one of 'string', 'dword' and 'binary'"},
    {"unknown registry root",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.registry]]\nroot = \"HKLN\"\nkey = 'S'\ndword "
     "= 1\n",
     6, 8, "unknown registry root \"HKLN\""},
    {"binary data that is not hex",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.registry]]\nroot = \"HKLM\"\nkey = 'S'\nbinary "
     "= "
     "\"01 zz\"\n",
     8, 10, "binary data must be hex digits"},
    {"uninstaller file with a directory", "[product]\nname = \"a\"\n[uninstaller]\nfile = 'bin\\un.exe'\n", 4, 8,
     "a file name without directories"},
    {"extract_file in the uninstaller",
     "[product]\nname = \"a\"\n[uninstaller]\nafter = [ { op = \"extract_file\", source = \"files/a.txt\" } ]\n", 4, 43,
     "an uninstaller carries no data blocks"},
    {"files that differ only in case",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"cases\"\nrecursive = "
     "true\n",
     6, 10, "differ only in case"},
    {"file name Windows refuses",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"bad/*\"\n", 6, 10,
     "the character ':' is not allowed in Windows file names"},
    {"NUL in a stored text", "[product]\nname = \"De\\u0000mo\"\n", 2, 8, "'name' must not hold a NUL character"},
    {"NUL in a step's text",
     "[product]\nname = \"a\"\n[hooks]\ninit = [ { op = \"add_detail_line\", text = \"x\\u0000y\" } ]\n", 4, 43,
     "'text' must not hold a NUL character"},
    {"NUL in a source path",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files/a.txt\\u0000.x\"\n",
     6, 10, "'source' must not hold a NUL character"},
    {"NUL in a license file", "[product]\nname = \"a\"\n[wizard]\nlicense_file = \"nul.txt\"\n", 4, 16,
     "nul.txt holds a NUL character (at byte 3)"},
    {"two files entries aimed at one target",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files/a.txt\"\n"
     "[[component.files]]\nsource = \"other/A.TXT\"\ntarget = '$INSTDIR\\\\'\n",
     8, 10, "goes to $INSTDIR\\A.TXT, where"},
    {"two components aimed at one target",
     "[product]\nname = \"a\"\n[[component]]\nname = \"C\"\n[[component.files]]\nsource = \"files\"\n"
     "recursive = true\ntarget = '$INSTDIR/x'\n[[component]]\nname = \"D\"\n[[component.files]]\nsource = "
     "\"other/A.TXT\"\ntarget = '$INSTDIR\\x'\n",
     12, 10, "(from test.toml:6:10) goes already"},
    // Names Windows cannot hold: files found by patterns and in trees, and every text that becomes a path.
    {"device name found by a pattern", kFilesEntry "source = \"devices/*\"\n", 6, 10,
     "the file Nul.txt: 'Nul' names a device on Windows, also with an extension"},
    {"device name with a superscript digit", kFilesEntry "source = \"super/*\"\n", 6, 10,
     "the file COM\xC2\xB9.log: 'COM\xC2\xB9' names a device"},
    {"device name as a folder of a tree", kFilesEntry "source = \"tree\"\nrecursive = true\n", 6, 10,
     "the file sub/CON: 'CON' names a device"},
    {"file name with a final dot", kFilesEntry "source = \"dot/*\"\n", 6, 10,
     "the file name.: Windows drops a final '.' or blank"},
    {"file name with a final blank", kFilesEntry "source = \"blank/*\"\n", 6, 10,
     "the file name : Windows drops a final '.' or blank"},
    {"file name with a control character", kFilesEntry "source = \"control/*\"\n", 6, 10,
     "the control character U+0001 is not allowed"},
    {"file name with a question mark", kFilesEntry "source = \"ask/*\"\n", 6, 10,
     "the character '?' is not allowed in Windows file names"},
    {"files that differ only in the case of a non-ASCII letter", kFilesEntry "source = \"umlaut\"\nrecursive = true\n",
     6, 10, "differ only in case, which on Windows is one name"},
    {"files that differ only in Unicode normalization", kFilesEntry "source = \"norm\"\nrecursive = true\n", 6, 10,
     "differ only in case or Unicode normalization"},
    {"targets that differ only in the case of a non-ASCII letter",
     kFilesEntry "source = \"files/a.txt\"\ntarget = '$INSTDIR\\Donn\xC3\xA9"
                 "es'\n"
                 "[[component.files]]\nsource = \"other/A.TXT\"\ntarget = '$INSTDIR\\DONN\xC3\x89"
                 "ES'\n",
     9, 10,
     "($INSTDIR\\Donn\xC3\xA9"
     "es\\a.txt and $INSTDIR\\DONN\xC3\x89"
     "ES\\A.TXT differ only in case"},
    {"target folders that differ only in case",
     kFilesEntry "source = \"files/a.txt\"\ntarget = '$INSTDIR\\Docs\\\xC3\x89t\xC3\xA9'\n"
                 "[[component.files]]\nsource = \"more/b.txt\"\ntarget = '$INSTDIR\\Docs\\\xC3\xA9t\xC3\xA9'\n",
     10, 10,
     "the folder $INSTDIR\\Docs\\\xC3\xA9t\xC3\xA9 and $INSTDIR\\Docs\\\xC3\x89t\xC3\xA9 (from test.toml:7:10) "
     "differ only in case"},
    {"target folder with '<'", kFilesEntry "source = \"files/a.txt\"\ntarget = '$INSTDIR\\a<b'\n", 7, 10,
     "'target': \"a<b\": the character '<' is not allowed"},
    {"target folder with a final dot", kFilesEntry "source = \"files/a.txt\"\ntarget = '$INSTDIR\\logs.'\n", 7, 10,
     "'target': \"logs.\": Windows drops a final '.'"},
    {"install_dir naming a device", "[product]\nname = \"a\"\n[wizard]\ninstall_dir = '$PROGRAMFILES\\CON'\n", 4, 15,
     "'install_dir': \"CON\": 'CON' names a device"},
    {"product name that cannot be its folder", "[product]\nname = \"Demo: Pro\"\n", 2, 8,
     "the product name is the name of its folder unless [wizard] gives an install_dir: the character ':'"},
    {"directory naming a device", kComponent "[[component.directories]]\npath = '$INSTDIR\\lpt1'\n", 6, 8,
     "'path': \"lpt1\": 'lpt1' names a device"},
    {"INI file with a wildcard",
     kComponent "[[component.ini]]\nfile = '$INSTDIR\\set*.ini'\nsection = \"s\"\nkey = \"k\"\nvalue = \"v\"\n", 6, 8,
     "'file': \"set*.ini\": the character '*' is not allowed"},
    {"shortcut name with a colon",
     kComponent "[[component.shortcuts]]\npath = '$SMPROGRAMS\\Demo: Pro.lnk'\ntarget = '$INSTDIR\\a.exe'\n", 6, 8,
     "'path': \"Demo: Pro.lnk\": the character ':' is not allowed"},
    {"shortcut naming a device",
     kComponent "[[component.shortcuts]]\npath = '$DESKTOP\\nul.lnk'\ntarget = '$INSTDIR\\a.exe'\n", 6, 8,
     "'nul' names a device"},
    {"shortcut target with a bar",
     kComponent "[[component.shortcuts]]\npath = '$DESKTOP\\A.lnk'\ntarget = '$INSTDIR\\a|b.exe'\n", 7, 10,
     "'target': \"a|b.exe\": the character '|' is not allowed"},
    {"owned path with a bar", kComponent "[[component.owned]]\npath = '$INSTDIR\\*|*'\n", 6, 8,
     "the character '|' is not allowed"},
    {"working folder with a control character",
     kComponent "[[component.run]]\ncommand = 'x'\nworking_dir = \"$INSTDIR\\\\a\\tb\"\n", 7, 15,
     "'working_dir': \"a\tb\": the control character U+0009"},
    {"uninstaller file with a wildcard", "[product]\nname = \"a\"\n[uninstaller]\nfile = 'un?.exe'\n", 4, 8,
     "'file': the character '?' is not allowed"},
    {"output folder of a step naming a device",
     "[product]\nname = \"a\"\n[hooks]\ninit = [ { op = \"set_output_dir\", dir = '$INSTDIR\\PRN' } ]\n", 4, 41,
     "'dir': \"PRN\": 'PRN' names a device"},
    {"rename step to a name with a bar",
     "[product]\nname = \"a\"\n[hooks]\ninit = [ { op = \"rename\", from = 'a', to = '$INSTDIR\\x|y' } ]\n", 4, 44,
     "'to': \"x|y\": the character '|'"},
    {"extract_file step whose source name cannot be the file's",
     kComponent "steps = [ { op = \"extract_file\", source = \"devices/Nul.txt\" } ]\n", 5, 43,
     "the file name Nul.txt: 'Nul' names a device on Windows, also with an extension (give the step a 'name')"},
    {"manifest in UTF-16", "\xFF\xFE[\0p\0", 1, 1, "the manifest is in UTF-16; save it as UTF-8"},
};

class ManifestErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("files/a.txt", "a");
    dir_.Write("cases/README", "1");
    dir_.Write("cases/readme", "2");
    dir_.Write("bad/a:b.txt", "3");
    dir_.Write("other/A.TXT", "4");
    dir_.Write("nul.txt", std::string("abc\0def", 7));
    dir_.Write("devices/Nul.txt", "5");
    dir_.Write("super/COM\xC2\xB9.log", "6");
    dir_.Write("tree/sub/CON/readme.txt", "7");
    dir_.Write("dot/name.", "8");
    dir_.Write("blank/name ", "9");
    dir_.Write("control/a\x01" "b.txt", "10");
    dir_.Write("ask/why?.txt", "11");
    dir_.Write("umlaut/\xC3\x84rger.txt", "12");  // Ärger, ärger
    dir_.Write("umlaut/\xC3\xA4rger.txt", "13");
    dir_.Write("norm/caf\xC3\xA9.txt", "14");  // café composed and decomposed
    dir_.Write("norm/cafe\xCC\x81.txt", "15");
    dir_.Write("more/b.txt", "16");
  }
  test::ScratchDir dir_;
};

// Each case goes through a whole build, so it does not matter whether reading or building raises
// the error. Only ManifestError is caught: another exception type leaves the loop and fails the
// test, and the cases after it do not run. The trace carries the case's name, so a failed
// expectation shows which manifest it belongs to.
TEST_F(ManifestErrors, NameFileLineAndColumnAndSayWhatIsWrong) {
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      test::BuildIn(dir_, c.manifest);
      ADD_FAILURE() << "no error";
    } catch (const ManifestError& e) {
      // BuildIn takes no file name, so the manifest goes by the helper's default, "test.toml".
      // Errors carry that name without the scratch directory, which keeps the expected text the
      // same from run to run.
      EXPECT_EQ(e.pos().file, "test.toml");
      EXPECT_EQ(e.pos().line, c.line) << e.what();
      EXPECT_EQ(e.pos().column, c.column) << e.what();
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
      // Compared in full, unlike the message above: what() is the position, a colon, a blank and
      // message(). The message must therefore not contain its own position, or it would appear
      // twice.
      EXPECT_EQ(std::string(e.what()),
                "test.toml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + e.message());
    }
  }
}

// The real binary prints them in the usual file:line:column form and exits with 1.
TEST_F(ManifestErrors, TheToolPrintsThemOnStderrAndExitsWithOne) {
  std::string manifest = dir_.Write("demo.toml", WithProduct("[wizard]\nsilent = 1\n"));
  std::string output = dir_ / "setup.exe";
  // The stub is named explicitly, so the run does not depend on how the tool finds one by itself.
  // Both the tool and the stub must have been built before the test runs.
  test::ProgramResult r = test::RunProgram({test::ToolPath(), "build", manifest, "-o", output, "--stub",
                                            std::string(QUOLVERA_BIN_DIR) + "/quolvera-stub.exe"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The entire error output is compared, so an additional line would fail as well. Here the
  // manifest appears with the path given on the command line, whereas the in-memory cases show a
  // bare file name.
  EXPECT_EQ(r.err, manifest + ":4:10: error: 'silent' must be a boolean (true or false), not an integer\n");
  // A build that fails on its manifest must leave no output file behind that could be taken for an
  // installer.
  EXPECT_FALSE(std::filesystem::exists(output));
}

// What the rules above must not refuse: letters of any script, drives, '..',
// wildcards where a pattern is taken, names beside $-names, device names as
// a part of a longer name, and a product name that is no folder's.
TEST_F(ManifestErrors, NamesWindowsHoldsAreAccepted) {
  dir_.Write("good/Caf\xC3\xA9 M\xC3\xBCnster.txt", "a");
  dir_.Write("good/CONFIG.SYS", "b");
  dir_.Write("good/COM10.log", "c");
  dir_.Write("good/console/.hidden", "d");
  BuildResult built = test::BuildIn(
      dir_,
      "[product]\nname = \"Demo: Pro\"\n[wizard]\ninstall_dir = 'C:\\Program Files\\Demo Pro'\n"
      "[[component]]\nname = \"C\"\n"
      "steps = [\n  { op = \"delete_files\", path = '$INSTDIR\\*.tmp' },\n"
      "  { op = \"extract_file\", source = \"devices/Nul.txt\", name = \"null.txt\" },\n]\n"
      "[[component.files]]\nsource = \"good\"\nrecursive = true\ntarget = '$INSTDIR\\..\\Caf\xC3\xA9\\$0'\n"
      "[[component.owned]]\npath = '$INSTDIR\\logs\\*.l?g'\n"
      "[[component.shortcuts]]\npath = '$SMPROGRAMS\\Demo Pro $$5.lnk'\ntarget = '$INSTDIR\\nul$0'\n");
  std::vector<std::string> names;
  for (const InstalledFile& f : FilesOf(*InstallerImage::Load(built.installer))) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"null.txt", "COM10.log", "CONFIG.SYS", "Caf\xC3\xA9 M\xC3\xBCnster.txt",
                                             "console\\.hidden"}));
}

// A manifest saved with a byte-order mark reads as one without, and its
// places are counted as the editor shows them.
TEST_F(ManifestErrors, AByteOrderMarkIsReadPast) {
  const std::string bom = "\xEF\xBB\xBF";
  std::string path = dir_.Write("bom.toml", bom + "[product]\nname = \"Caf\xC3\xA9\"\n");
  Manifest m = ReadManifest(path);
  EXPECT_EQ(m.name, "Caf\xC3\xA9");  // in the installer's (default) UTF-8 form
  struct Case {
    std::string text;
    const char* place;
  };
  const Case cases[] = {
      {bom + "[produt]\nname = \"a\"\n", ":1:2"},
      {bom + "[product]\nname = 5\n", ":2:8"},
      {bom + bom + "[product]\nname = \"a\"\n", ":1:1"},  // only one mark is a mark
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    dir_.Write("bom.toml", c.text);
    try {
      ReadManifest(path);
      ADD_FAILURE() << "no error";
    } catch (const ManifestError& e) {
      EXPECT_EQ(e.pos().ToString(), path + c.place) << e.what();
    }
  }
}

TEST_F(ManifestErrors, UnknownDollarNamesAreWarningsWithTheirPlace) {
  Manifest m = test::ReadManifestIn(
      dir_, WithProduct("[wizard]\ninstall_dir = '$PROGRAMFILE\\Demo'\n[[component]]\nname = \"C\"\n"
                        "steps = [ { op = \"add_detail_line\", text = \"costs 5$\" } ]\n"));
  // The exact count shows that the rest of the manifest adds no warnings, and stopping here on a
  // mismatch keeps the indexing below within the vector.
  ASSERT_EQ(m.warnings.size(), 2u);
  EXPECT_EQ(m.warnings[0].pos.ToString(), "test.toml:4:15");
  EXPECT_NE(m.warnings[0].message.find("unknown name $PROGRAMFILE"), std::string::npos);
  EXPECT_EQ(m.warnings[1].pos.ToString(), "test.toml:7:44");
  EXPECT_NE(m.warnings[1].message.find("a '$' at the end"), std::string::npos);
}

TEST_F(ManifestErrors, LicenseAcceptIsAChoiceAndWantsALicense) {
  Manifest m = test::ReadManifestIn(dir_, WithProduct("[wizard]\nlicense_accept = \"radio\"\n"));
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_EQ(m.warnings[0].pos.ToString(), "test.toml:4:1");
  EXPECT_NE(m.warnings[0].message.find("no license page"), std::string::npos);
  try {
    test::ReadManifestIn(dir_, WithProduct("[wizard]\nlicense_text = \"T\"\nlicense_accept = \"yes\"\n"));
    ADD_FAILURE() << "no error";
  } catch (const ManifestError& e) {
    EXPECT_EQ(e.pos().ToString(), "test.toml:5:18") << e.what();
    EXPECT_NE(std::string(e.what()).find("checkbox"), std::string::npos) << e.what();
  }
}

// An entry of a component (after the given table header) that is an error at
// place, whose message says the given words.
struct EntryError {
  const char* entry;
  const char* place;
  const char* message;
};
void ExpectEntryError(const test::ScratchDir& dir, const std::string& header, const EntryError& c) {
  SCOPED_TRACE(c.entry);
  try {
    test::ReadManifestIn(dir, WithProduct("[[component]]\nname = \"C\"\n" + header + c.entry));
    ADD_FAILURE() << "no error";
  } catch (const ManifestError& e) {
    EXPECT_EQ(e.pos().ToString(), std::string("test.toml") + c.place) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

TEST_F(ManifestErrors, EnvironmentEntriesNameOneVariableAndOnePart) {
  const EntryError cases[] = {
      {"name = \"\"\nvalue = \"x\"\n", ":6:1", "no '='"},
      {"name = \"A=B\"\nvalue = \"x\"\n", ":6:1", "no '='"},
      {"name = \"PATH\"\nvalue = \"\"\n", ":7:1", "must not be empty"},
      {"name = \"PATH\"\nvalue = 'C:\\a;C:\\b'\n", ":7:1", "one entry per part"},
      {"name = \"PATH\"\nvalue = \"x\"\naction = \"add\"\n", ":8:10", "append"},
      {"name = \"PATH\"\nvalu = \"x\"\n", ":7:1", "did you mean 'value'"},
  };
  for (const EntryError& c : cases) ExpectEntryError(dir_, "[[component.environment]]\n", c);
  // A set value may be a whole list.
  Manifest m = test::ReadManifestIn(
      dir_, WithProduct("[[component]]\nname = \"C\"\n[[component.environment]]\nname = \"V\"\n"
                        "value = 'C:\\a;C:\\b'\naction = \"set\"\n"));
  EXPECT_TRUE(m.warnings.empty());
}

TEST_F(ManifestErrors, FileTypesAndProtocolsNameWhatWindowsTakes) {
  const EntryError cases[] = {
      {"[[component.file_type]]\nextension = \"qdemo\"\nprog_id = \"P.D\"\nopen = \"x\"\n", ":6:1", "\".txt\""},
      {"[[component.file_type]]\nextension = \".q d\"\nprog_id = \"P.D\"\nopen = \"x\"\n", ":6:1", "blanks"},
      {"[[component.file_type]]\nextension = \".q\"\nprog_id = 'P\\D'\nopen = \"x\"\n", ":7:1", "without '\\'"},
      {"[[component.file_type]]\nextension = \".q\"\nprog_id = \"P.D\"\n", ":5:1", "open"},
      {"[[component.protocol]]\nscheme = \"1x\"\ncommand = \"x\"\n", ":6:1", "a letter"},
      {"[[component.protocol]]\nscheme = \"my app\"\ncommand = \"x\"\n", ":6:1", "a letter"},
  };
  for (const EntryError& c : cases) ExpectEntryError(dir_, "", c);
}

// A path of `length` characters in folders of 99 (Windows takes no name over 255).
std::string LongPath(size_t length) {
  std::string path;
  for (size_t i = 0; i < length; ++i) path += i % 100 == 99 ? '\\' : 'd';
  return path;
}

TEST_F(ManifestErrors, TextsLongerThanTheInstallersBuffersAreWarnings) {
  Manifest m = test::ReadManifestIn(dir_, WithProduct("[wizard]\ninstall_dir = '" + LongPath(1024) + "'\n"));
  ASSERT_EQ(m.warnings.size(), 1u);
  EXPECT_EQ(m.warnings[0].pos.ToString(), "test.toml:4:15");
  EXPECT_NE(m.warnings[0].message.find("1024 characters long; the installer works with at most 1023"),
            std::string::npos);
  EXPECT_TRUE(
      test::ReadManifestIn(dir_, WithProduct("[wizard]\ninstall_dir = '" + LongPath(1023) + "'\n")).warnings.empty());
  // In the UTF-8 form a text's length counts UTF-16 units, not bytes: 1023
  // of them in CJK characters (over 3000 bytes) fit, and with the last one a
  // character beyond the BMP, which takes two units, they do not.
  std::string cjk;
  for (size_t i = 0; i < 1022; ++i) cjk += i % 100 == 99 ? "\\" : "\xE8\xAF\xB4";
  EXPECT_TRUE(
      test::ReadManifestIn(dir_, WithProduct("[wizard]\ninstall_dir = '" + cjk + "\xE8\xAF\xB4'\n")).warnings.empty());
  Manifest over = test::ReadManifestIn(dir_, WithProduct("[wizard]\ninstall_dir = '" + cjk + "\xF0\x9F\x98\x80'\n"));
  ASSERT_EQ(over.warnings.size(), 1u);
  EXPECT_NE(over.warnings[0].message.find("1024 characters long"), std::string::npos) << over.warnings[0].message;
}

TEST_F(ManifestErrors, ChecksumOffIsAWarningAtItsKey) {
  Manifest off = test::ReadManifestIn(dir_, WithProduct("[build]\ncompression = \"zlib\"\nchecksum = false\n"));
  ASSERT_EQ(off.warnings.size(), 1u);
  EXPECT_EQ(off.warnings[0].pos.ToString(), "test.toml:5:1");
  EXPECT_NE(off.warnings[0].message.find("damaged file block may install wrong contents"), std::string::npos);
  // Writing the key with the value true brings no warning, so it is the value false that is
  // reported and not the presence of the key.
  EXPECT_TRUE(test::ReadManifestIn(dir_, WithProduct("[build]\nchecksum = true\n")).warnings.empty());
}

}  // namespace
}  // namespace quolvera::tool
