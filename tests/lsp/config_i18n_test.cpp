// UI locale tags, UI texts, placeholder filling, translated diagnostic messages and
// documentation links.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lsp/loc/doc_links.hpp"
#include "lsp/config/locale.hpp"
#include "support/locale.hpp"
#include "support/message_catalogue.hpp"
#include "support/ui_texts.hpp"

namespace qelvok::lsp {
namespace {

using support::i18n::UiTextKey;
using support::Locale;

// Follows the way from a client's language tag to the text a user reads: the tag is parsed into a
// Locale, the locale is stored for the whole process, and UI texts and diagnostic messages are
// looked up in it and have their {} pairs filled. Rows with exact texts pin down chosen entries,
// while sweeps over every key and code check only placeholder counts and that the text differs
// from English. The sweeps go through the list below, which leaves out English as the language
// they compare with. Tests that change the locale use the fixture, so they can run in any order.
constexpr Locale kTranslated[] = {Locale::Ar, Locale::De, Locale::Es, Locale::Fr,
                                  Locale::It, Locale::ZhHans, Locale::ZhHant};

// Counts pairs without overlap by going on two characters past each hit. A lone brace does not
// count, and "{{}" counts once, which matches how fill_placeholders reads it.
std::size_t count_placeholders(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
  return n;
}

// Every test leaves the process-wide locale as it found it (English).
class ConfigI18n : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that stops early does not leave its language to
  // the next one. There is no matching set-up: a test starts in English because the process does
  // or because this put it back.
  void TearDown() override { support::set_current_locale(Locale::En); }
};

TEST(ConfigParseLocale, PrimarySubtagDecides) {
  // Blanks at either end are ignored, including the wide U+3000 and the no-break U+00A0, letter
  // case does not matter, and an underscore separates like a hyphen. A language with no
  // translation, such as pt or ja, gives English, and so does an empty tag.
  const std::pair<std::string_view, Locale> cases[] = {
      {"de-DE", Locale::De},
      {"  FR \t", Locale::Fr},
      {"\u3000it\u00a0", Locale::It},
      {"ar", Locale::Ar},
      {"es_419", Locale::Es},
      {"pt-BR", Locale::En},
      {"ja", Locale::En},
      {"e", Locale::En},
      {"", Locale::En},
      {"eng", Locale::En},
      {"english", Locale::En},
      {"eng-GB", Locale::En},
      {"zh_TW", Locale::ZhHant},
      {"zh-CN", Locale::ZhHans},
      {" ZH-hk ", Locale::ZhHant},
      {"zh-mo", Locale::ZhHant},
      {"zh-HANT", Locale::ZhHant},
      {"zh-Hant-TW", Locale::ZhHant},
      {"zh-Hans-HK", Locale::ZhHans},
      {"zh-", Locale::ZhHans},
      {"zh", Locale::ZhHans},
      {"zh-sg", Locale::ZhHans},
      {"zh-hantx", Locale::ZhHans},
      {"zh-TWN", Locale::ZhHans},
  };
  // For Chinese a script subtag outranks the region: zh-Hans-HK is simplified although zh-hk alone
  // is traditional. TW, HK and MO give traditional when no script is named. Subtags must match
  // whole, so "zh-TWN" and "zh-hantx" fall back to simplified like a bare "zh".
  for (const auto& [tag, expected] : cases) EXPECT_EQ(i18n::parse_locale(tag), expected) << '"' << tag << '"';
}

TEST_F(ConfigI18n, EnglishTextsByIndex) {
  // The locale is not set first, so these lines also show that English is what an untouched
  // process uses.
  EXPECT_EQ(support::i18n::ui_text(UiTextKey::ProgressDiscover), "Scanning workspace…");
  EXPECT_EQ(support::i18n::ui_text(UiTextKey::CommandCachesClearedWithErrors),
            "Caches cleared ({} files) with {} error(s); {}. Failed: {}");
  EXPECT_EQ(support::i18n::ui_text(UiTextKey::HoverDescription), "Description");
  // The name is the dotted key of the text, not the text itself, and does not depend on the
  // locale.
  EXPECT_EQ(support::i18n::ui_text_name(UiTextKey::StatusReindexCancelledRebuilding), "status.reindexCancelledRebuilding");
  // A stored byte of 8 or more reads as English.
  support::set_current_locale(static_cast<Locale>(8));
  EXPECT_EQ(support::i18n::ui_text(UiTextKey::HoverScope), "Scope");
}

TEST_F(ConfigI18n, TranslatedTextsOfTellingRows) {
  struct Case {
    Locale locale;
    UiTextKey key;
    std::string_view text;
  };
  // Five keys in each of the seven translated locales. HoverScope is the word "Scope" in four of
  // them, the same as in English, which is why the sweep below cannot ask every text to differ.
  const Case cases[] = {
      {Locale::Ar, UiTextKey::ActionDidYouMean, "هل تقصد '{}'؟"},
      {Locale::De, UiTextKey::ActionDidYouMean, "Meintest du '{}'?"},
      {Locale::Es, UiTextKey::ActionDidYouMean, "¿Querías decir '{}'?"},
      {Locale::Fr, UiTextKey::ActionDidYouMean, "Vouliez-vous dire '{}' ?"},
      {Locale::It, UiTextKey::ActionDidYouMean, "Intendevi '{}'?"},
      {Locale::ZhHans, UiTextKey::ActionDidYouMean, "你是指 '{}' 吗？"},
      {Locale::ZhHant, UiTextKey::ActionDidYouMean, "你是指 '{}' 嗎？"},
      {Locale::Ar, UiTextKey::ActionFixAll, "إصلاح الكل ({} قابل للإصلاح تلقائيًا)"},
      {Locale::De, UiTextKey::ActionFixAll, "Alle beheben ({} automatisch behebbar)"},
      {Locale::Es, UiTextKey::ActionFixAll, "Corregir todo ({} autocorregibles)"},
      {Locale::Fr, UiTextKey::ActionFixAll, "Tout corriger ({} auto-corrigeables)"},
      {Locale::It, UiTextKey::ActionFixAll, "Correggi tutto ({} correggibili in automatico)"},
      {Locale::ZhHans, UiTextKey::ActionFixAll, "全部修复（{} 项可自动修复）"},
      {Locale::ZhHant, UiTextKey::ActionFixAll, "全部修正（{} 項可自動修正）"},
      {Locale::Ar, UiTextKey::CommandCachesClearedWithErrors, "مُسحت الذواكر المؤقتة ({} ملفًا) مع {} خطأ؛ {}. فشل: {}"},
      {Locale::De, UiTextKey::CommandCachesClearedWithErrors,
       "Caches geleert ({} Dateien) mit {} Fehler(n); {}. Fehlgeschlagen: {}"},
      {Locale::Es, UiTextKey::CommandCachesClearedWithErrors,
       "Cachés vaciadas ({} archivos) con {} error(es); {}. Fallidos: {}"},
      {Locale::Fr, UiTextKey::CommandCachesClearedWithErrors,
       "Caches vidés ({} fichiers) avec {} erreur(s) ; {}. Échecs : {}"},
      {Locale::It, UiTextKey::CommandCachesClearedWithErrors,
       "Cache svuotate ({} file) con {} errore/i; {}. Non riusciti: {}"},
      {Locale::ZhHans, UiTextKey::CommandCachesClearedWithErrors, "已清除缓存（{} 个文件），有 {} 个错误；{}。失败：{}"},
      {Locale::ZhHant, UiTextKey::CommandCachesClearedWithErrors, "已清除快取（{} 個檔案），有 {} 個錯誤；{}。失敗：{}"},
      {Locale::Ar, UiTextKey::HoverScope, "النطاق"},
      {Locale::De, UiTextKey::HoverScope, "Scope"},
      {Locale::Es, UiTextKey::HoverScope, "Scope"},
      {Locale::Fr, UiTextKey::HoverScope, "Scope"},
      {Locale::It, UiTextKey::HoverScope, "Scope"},
      {Locale::ZhHans, UiTextKey::HoverScope, "作用域"},
      {Locale::ZhHant, UiTextKey::HoverScope, "作用域"},
      {Locale::Ar, UiTextKey::ProgressDiscover, "يجري فحص مساحة العمل…"},
      {Locale::De, UiTextKey::ProgressDiscover, "Arbeitsbereich wird durchsucht…"},
      {Locale::Es, UiTextKey::ProgressDiscover, "Explorando el área de trabajo…"},
      {Locale::Fr, UiTextKey::ProgressDiscover, "Analyse de l'espace de travail…"},
      {Locale::It, UiTextKey::ProgressDiscover, "Scansione dell'area di lavoro…"},
      {Locale::ZhHans, UiTextKey::ProgressDiscover, "正在扫描工作区…"},
      {Locale::ZhHant, UiTextKey::ProgressDiscover, "正在掃描工作區…"},
  };
  for (const auto& c : cases) {
    // Each row sets its own locale, so the rows can be reordered or extended freely.
    support::set_current_locale(c.locale);
    EXPECT_EQ(support::i18n::ui_text(c.key), c.text) << support::locale_code(c.locale) << ' ' << support::i18n::ui_text_name(c.key);
  }
}

// Every key but "command.validateWorkspace" is translated in every locale, keeping the English
// placeholders and the game-script words.
TEST_F(ConfigI18n, EveryLocaleTranslatesEveryKeyButOne) {
  for (const Locale locale : kTranslated) {
    support::set_current_locale(locale);
    // The cast from an index works only while the keys are numbered from 0 without gaps up to
    // kUiTextKeyCount; a key outside that range would not be swept.
    for (std::size_t i = 0; i < support::i18n::kUiTextKeyCount; ++i) {
      const auto key = static_cast<UiTextKey>(i);
      const std::string_view english = support::i18n::ui_text_english(key);
      const std::string_view text = support::i18n::ui_text(key);
      const auto where = std::string(support::locale_code(locale)) + " " + std::string(support::i18n::ui_text_name(key));
      // This key reads the same English sentence in every locale, so it is checked exactly here
      // and skips the comparison below, which it would fail.
      if (key == UiTextKey::CommandValidateWorkspace) {
        EXPECT_EQ(text, "Workspace validated.") << where;
        continue;
      }
      // Values are filled in by position, so a translation with a pair too few would lose a value,
      // and one with a pair too many would show a bare {}. Counting does not tell whether the
      // order was kept.
      EXPECT_EQ(count_placeholders(text), count_placeholders(english)) << where;
      // Words that may be spelled as in English. The first two are let through in every locale,
      // HoverLocalisation in French only, so an untranslated entry elsewhere still fails.
      const bool same_word = key == UiTextKey::HoverScope || key == UiTextKey::HoverDescription ||
                             (locale == Locale::Fr && key == UiTextKey::HoverLocalisation);
      if (!same_word) {
        EXPECT_NE(text, english) << where;
      }
    }
    // The user has to recognise these words in the script, so they must stand in each translation
    // exactly as written there; the search is case-sensitive.
    EXPECT_NE(support::i18n::ui_text(UiTextKey::ActionRemoveEmptyIf).find("if"), std::string_view::npos);
    EXPECT_NE(support::i18n::ui_text(UiTextKey::ActionRemoveEmptyLimit).find("limit"), std::string_view::npos);
    EXPECT_NE(support::i18n::ui_text(UiTextKey::ActionRenameToSetName).find("set_name"), std::string_view::npos);
  }
}

TEST(ConfigFillPlaceholders, FillsLeftToRightAndKeepsTheRest) {
  using support::i18n::fill_placeholders;
  // One value for two pairs: the first pair is filled and the second stays visible, rather than
  // becoming empty.
  EXPECT_EQ(fill_placeholders("Caches cleared ({} files); {}.", {"3"}), "Caches cleared (3 files); {}.");
  // The reverse case: a value with no pair left for it is ignored.
  EXPECT_EQ(fill_placeholders("Did you mean '{}'?", {"a", "b"}), "Did you mean 'a'?");
  EXPECT_EQ(fill_placeholders("{x}", {"a"}), "{x}");
  // The first brace is followed by another opening brace, so it is plain text; the pair starts at
  // the second, which gives "{" and then "a". A doubled brace is thus no escape.
  EXPECT_EQ(fill_placeholders("{{}", {"a"}), "{a");
  EXPECT_EQ(fill_placeholders("end {", {"a"}), "end {");
  // After the first pair the single closing brace is copied as it is, and the scan goes on to the
  // next pair: "a", "}", "b".
  EXPECT_EQ(fill_placeholders("{}}{}", {"a", "b"}), "a}b");
  // Characters of several bytes pass through whole, both in the template and in the value.
  EXPECT_EQ(fill_placeholders("你是指 '{}' 吗？", {"é"}), "你是指 'é' 吗？");
  EXPECT_EQ(fill_placeholders("", {"a"}), "");
  EXPECT_EQ(fill_placeholders("{}{}", {}), "{}{}");
}

// The 63 codes of the catalogue in table order, with the English templates their checks emit
// where the English template is known.
const std::map<std::string, std::string>& english_templates() {
  // Built at the first call and kept until the process ends, so the returned reference stays
  // valid. The map sorts by code, so a loop visits QZ223 right before QZ223.hoi4 whatever the
  // order written here.
  static const std::map<std::string, std::string> templates = {
      {"QZ001", "Localisation file parse error: {}"},
      {"QZ100", "Localisation key {} is not defined for {}"},
      {"QZ104", "{} trigger used in incorrect scope. In {} but expected {}"},
      {"QZ105", "{} effect used in incorrect scope. In {} but expected {}"},
      {"QZ106", "{} scope command used in incorrect scope. In {} but expected {}"},
      {"QZ107", "Event is missing mean_time_to_happen, is_triggered_only, fire_only_once, or trigger={always=no}. "
                "Performance concern: event may fire every tick."},
      {"QZ108", "This research_leader is missing required \"area\""},
      {"QZ109", "This research_leader uses area {} but the technology uses area {}"},
      {"QZ110", "No category found for this technology"},
      {"QZ113", "File {} not found, this is case sensitive"},
      {"QZ120", "Trigger {} can be made a pretrigger (see code action to fix)"},
      {"QZ121", "This 'if' trigger contains no effects"},
      {"QZ122", "Localisation key {} should not be quoted when used inline, this can cause unexpected behaviour"},
      {"QZ220", "{}"},
      {"QZ221", "{}"},
      {"QZ222", "The event id {} is not defined"},
      {"QZ223", "Do not use NOT with multiple children, replace this with either NOR or NAND to avoid ambiguity"},
      {"QZ223.hoi4", "NOT with multiple children acts as NOR (true only if every child is false). Make intent "
                     "explicit: NOT = { OR = { ... } } for NOR, or NOT = { AND = { ... } } for NAND."},
      {"QZ225", "Localisation key \"{}\" references \"{}\" which doesn't exist in {}"},
      {"QZ226", "Localisation key \"{}\" uses command \"{}\" which doesn't exist"},
      {"QZ227", "Section template {} can not be found"},
      {"QZ228", "{}"},
      {"QZ229", "Component template {} can not be found"},
      {"QZ230", "{}"},
      {"QZ231", "Technology {} is not used"},
      {"QZ233", "{}"},
      {"QZ234", "Localisation key {} is a placeholder for {}"},
      {"QZ235", "Modifier {} has value 0. Modifiers are additive so likely doesn't do anything"},
      {"QZ236", "Nested if/else in effects was deprecated with 2.1 and will be removed in a future release"},
      {"QZ237", "2.1 changed nested if = { if else } behaviour in effects. Check this still works as expected"},
      {"QZ238", "An else/else_if is missing a preceding if"},
      {"QZ239", "{} of type {} is not used anywhere, but is expected to be"},
      {"QZ243", "Target \"{}\" has incorrect scope. Is {} but expect {}"},
      {"QZ244", "{} is not a target. Expected a target in scope(s) {}"},
      {"QZ245", "Error in target. Link {} was used in scope {} but expected {}"},
      {"QZ246", "The variable {} has not been set"},
      {"QZ247", "Trigger/Effect/Modifier {} used in wrong scope. In {} but expect {}"},
      {"QZ248", "Invalid scope command {}"},
      {"QZ251", "This {} is unnecessary"},
      {"QZ253", "Consider using \"set_name\" instead for consistency"},
      {"QZ254", "Localisation files must be UTF-8 BOM, this file is not"},
      {"QZ255", "Localisation file name should contain (and ideally end with) \"l_language.yml\""},
      {"QZ256", "Localisation file should start with \"l_language:\" on the first line (or a comment)"},
      {"QZ257", "Localisation file's name has language {} doesn't match the header language {}"},
      {"QZ259", "This localisation string refers to itself"},
      {"QZ260", "Loc command {} used in wrong scope. In {} but expected {}"},
      {"QZ261", "Key {} of type {} is defined multiple times"},
      {"QZ266", "Localisation key {} uses command {} which does not exist in data type {}."},
      {"QZ267", "Expected a {} value, got {}"},
      {"QZ268", "Localisation key {} doesn't start and end with double quotes"},
      {"QZ269", "{}"},
      {"QZ270", "Value too small, only 3 decimal places are supported in this context"},
      {"QZ271", "Expected an integer"},
      {"QZ273", "{}"},
      {"QZ275", "Localisation value for {} contains unexpected characters, and may not render correctly"},
      {"QZ276", "Localisation key {} contains invalid characters (spaces or special characters are not allowed)"},
      {"QZ277", "Validation stopped after reaching the alias branch limit"},
      {"QZ280", "{} = { always = ... } matches the default and can be removed"},
      {"QZ281", "This 'limit' contains no triggers"},
      {"QZ282", "This is the default value ({}) and can be omitted"},
      {"QZ500", "Field '{}' references '{}' which is not a known instance of type '{}'"},
      {"QZ600", "Could not read rules file: {}"},
      {"QZ601", "rule references undefined {} `{}`"},
  };
  return templates;
}

TEST_F(ConfigI18n, EnglishLocaleKeepsTheCallersTemplate) {
  // A map silently drops a repeated key, so this count also fails if a code is listed twice above.
  // Adding a code means changing the number.
  ASSERT_EQ(english_templates().size(), 63u);
  for (const auto& [code, english] : english_templates()) {
    // Nothing is found in English on purpose: the caller already holds the English template, and
    // the empty result makes message_or hand it back unchanged.
    EXPECT_EQ(support::error_codes::localized_message(code), std::nullopt) << code;
    EXPECT_EQ(support::error_codes::message_or(code, english), english) << code;
  }
  // A value outside the enumerators reads as English here too, in line with the UI texts.
  support::set_current_locale(static_cast<Locale>(200));
  EXPECT_EQ(support::error_codes::localized_message("QZ001"), std::nullopt);
}

TEST_F(ConfigI18n, EveryLocaleTranslatesTheSameCodesWithTheirPlaceholders) {
  for (const Locale locale : kTranslated) {
    support::set_current_locale(locale);
    for (const auto& [code, english] : english_templates()) {
      const auto translated = support::error_codes::localized_message(code);
      // An assertion and not an expectation, because the next lines dereference the optional; it
      // ends the test at the first code without a translation.
      ASSERT_TRUE(translated.has_value()) << support::locale_code(locale) << ' ' << code;
      // This holds even for codes whose English template is a bare "{}", such as QZ220. Their
      // translations must add words of their own around the value, while the count below still
      // asks for exactly one pair.
      EXPECT_NE(*translated, english) << support::locale_code(locale) << ' ' << code;
      EXPECT_EQ(count_placeholders(*translated), count_placeholders(english))
          << support::locale_code(locale) << ' ' << code;
    }
    // Codes outside the catalogue, near misses and other letter case find nothing.
    for (const std::string_view code : {"QZ602", "QZ605", "QZ22", "QZ2230", "qz001", "QZ223.HOI4", "", "QZ999"})
      EXPECT_EQ(support::error_codes::localized_message(code), std::nullopt) << code;
  }
}

TEST_F(ConfigI18n, TellingMessageRows) {
  struct Case {
    Locale locale;
    std::string_view code;
    std::string_view text;
  };
  // QZ223 and QZ223.hoi4 have different texts, so the code must be looked up whole: cutting it at
  // the dot would give the general wording in place of the longer one.
  const Case cases[] = {
      {Locale::De, "QZ223", "NOT nicht mit mehreren Kindern verwenden; nutze stattdessen NOR oder NAND, damit es eindeutig ist"},
      {Locale::ZhHans, "QZ223", "不要在 NOT 中放多个子项，请改用 NOR 或 NAND 以避免歧义"},
      {Locale::De, "QZ223.hoi4",
       "NOT mit mehreren Kindern wirkt wie NOR (wahr nur, wenn jedes Kind falsch ist). Mach die Absicht sichtbar: "
       "NOT = { OR = { ... } } für NOR, oder NOT = { AND = { ... } } für NAND."},
      {Locale::ZhHans, "QZ223.hoi4",
       "带多个子项的 NOT 等同于 NOR（仅当每个子项都为假时才为真）。请明确写出意图：NOR 用 NOT = { OR = { ... } }，"
       "NAND 用 NOT = { AND = { ... } }。"},
      {Locale::De, "QZ260", "Loc-Befehl {} im falschen Scope verwendet. In {}, erwartet wurde {}"},
      {Locale::ZhHans, "QZ260", "本地化命令 {} 用在了错误的作用域。当前在 {}，但需要 {}"},
      {Locale::De, "QZ001", "Fehler beim Parsen der Lokalisierungsdatei: {}"},
      {Locale::ZhHans, "QZ001", "本地化文件解析错误：{}"},
      {Locale::De, "QZ600", "Regeldatei konnte nicht gelesen werden: {}"},
      {Locale::ZhHans, "QZ600", "无法读取规则文件：{}"},
      {Locale::Fr, "QZ270", "Valeur trop petite : seules 3 décimales sont prises en charge ici"},
  };
  for (const auto& c : cases) {
    support::set_current_locale(c.locale);
    // The left side is an optional and the right a plain text; they are equal only if a
    // translation was found and matches, so a missing entry fails without being dereferenced.
    EXPECT_EQ(support::error_codes::localized_message(c.code), c.text) << support::locale_code(c.locale) << ' ' << c.code;
  }
  support::set_current_locale(Locale::Fr);
  // QZ602 is not in the catalogue, so the caller's text comes back although a translated locale is
  // set. The brackets in it are left as they are.
  EXPECT_EQ(support::error_codes::message_or("QZ602", "single_alias[x] cycle"), "single_alias[x] cycle");
}

TEST_F(ConfigI18n, CodeMessageFillsTheChosenTemplate) {
  // A record pairs a code with its English template. In English that template is the one filled,
  // so the record must hold the full wording.
  const support::error_codes::CodeRecord record{"QZ246", "The variable {} has not been set"};
  EXPECT_EQ(support::error_codes::code_message(record, {"x"}), "The variable x has not been set");
  support::set_current_locale(Locale::De);
  // Now the code picks the German template and the record's English one is unused; the same value
  // goes into the translated sentence.
  EXPECT_EQ(support::error_codes::code_message(record, {"x"}), "Die Variable x wurde nicht gesetzt");
  // The English here is shorter than the catalogue's, yet the full German sentence comes back: the
  // lookup goes by code alone and never compares the English text. An empty list of values suits a
  // template without pairs.
  EXPECT_EQ(support::error_codes::code_message({"QZ270", "Value too small"}, {}), "Wert zu klein, hier werden nur 3 Nachkommastellen unterstützt");
  // QZ284 has no translation, so German falls back to the record's own template. Its single value
  // fills the first pair and the second stays as {}.
  EXPECT_EQ(support::error_codes::code_message({"QZ284", "left {} as {}"}, {"a"}), "left a as {}");
}

TEST(ConfigDocumentationUrl, AnchorIsTheAsciiLowerCasedCode) {
  // The expected links are built from the constant, so the page can move without a change to this
  // test; only the part after # is spelled out.
  const std::string page(error_codes::kDocumentationPage);
  EXPECT_EQ(error_codes::documentation_url("QZ223"), page + "#qz223");
  // The dot stays in the anchor, which keeps it distinct from that of the plain QZ223.
  EXPECT_EQ(error_codes::documentation_url("QZ223.hoi4"), page + "#qz223.hoi4");
  // The two escaped bytes are É in UTF-8. Lower-casing touches ASCII letters only, so they must
  // come out unchanged, where a locale-aware conversion could alter them. The second escape ends
  // before x, as x is no hex digit.
  EXPECT_EQ(error_codes::documentation_url("QZ\xC3\x89x"), page + "#qz\xC3\x89x");
}

}  // namespace
}  // namespace qelvok::lsp
