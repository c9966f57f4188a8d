/*
 * Looks up fixed interface texts by key in the current UI language and fills in their
 * placeholders. The names, the English texts and the translations are parallel arrays indexed by
 * the key's number; at compile time the translations are joined with the names into one table per
 * locale, sorted by name. A lookup takes the English text first, then searches the locale's table
 * by the key's name and returns the English text when no entry is found. The views returned point
 * at string literals, so they stay valid for the whole run, and the tables are constant, so
 * reading them needs no lock.
 */
#include "support/ui_texts.hpp"

#include <algorithm>
#include <array>

#include "support/locale.hpp"

namespace qelvok::support::i18n {
namespace {

using Texts = std::array<std::string_view, kUiTextKeyCount>;

// The position is the link to the key: entry i must be the name of the `UiTextKey` whose value is
// i, and the text arrays below follow the same order. A new key goes at the same position in the
// enum, here and in every text array, with `kUiTextKeyCount` raised by one. The order is by
// number, not by alphabet ("command.vanillaNoRules" stands last, at 38), which is why the lookup
// tables are sorted separately.
constexpr Texts kNames = {
    "progress.discover",
    "progress.parse",
    "progress.vanilla",
    "progress.localisation",
    "progress.validate",
    "progress.publish",
    "progress.cancelled",
    "command.rulesReloaded",
    "command.noRulesLoaded",
    "command.noRulesDirectory",
    "command.cachesCleared",
    "command.cachesClearedWithErrors",
    "command.workspaceReindexed",
    "command.reindexInProgress",
    "command.reindexCancelled",
    "command.validateWorkspace",
    "status.revalidated",
    "status.revalidationCancelled",
    "status.revalidationQueued",
    "status.revalidationPending",
    "status.reindexed",
    "status.reindexPending",
    "status.reindexCancelledRebuilding",
    "action.fixAll",
    "action.ignoreCode",
    "action.createLocKey",
    "action.removeEmptyIf",
    "action.removeEmptyLimit",
    "action.removeRedundant",
    "action.removeRedundantDefault",
    "action.removeUnnecessaryQuotes",
    "action.renameToSetName",
    "action.didYouMean",
    "hover.scope",
    "hover.resolvesTo",
    "hover.requiredScopes",
    "hover.localisation",
    "hover.description",
    "command.vanillaNoRules",
};

// The fallback for every locale, so an empty text here would make `ui_text` return nothing for
// that key in all languages. No compile-time check counts these entries: a line left out moves the
// later texts up by one key and leaves the last one empty. The status texts have neither a capital
// nor a full stop, so that they can stand inside a command text: "Rules config reloaded; {}."
// filled with "workspace re-validated" gives "Rules config reloaded; workspace re-validated."
constexpr Texts kEnglish = {
    "Scanning workspace…",
    "Indexing workspace…",
    "Indexing base game…",
    "Building localisation index…",
    "Validating workspace…",
    "Publishing diagnostics…",
    "Cancelled.",
    "Rules config reloaded; {}.",
    "No rules loaded from {}; {}.",
    "No rules directory configured; nothing to reload.",
    "Caches cleared ({} files); {}.",
    "Caches cleared ({} files) with {} error(s); {}. Failed: {}",
    "Workspace re-indexed.",
    "Re-index already in progress.",
    "Re-index cancelled.",
    "Workspace validated.",
    "workspace re-validated",
    "re-validation cancelled",
    "re-validation queued behind the running scan",
    "re-validation still pending (a scan is running)",
    "workspace re-indexed",
    "re-index still pending (another scan is running)",
    "re-index cancelled, rebuilding in the background",
    "Fix all ({} auto-fixable)",
    "Ignore {} in this workspace",
    "Create localisation key {}",
    "Remove empty if",
    "Remove empty limit",
    "Remove redundant {}",
    "Remove redundant default",
    "Remove unnecessary quotes",
    "Rename to set_name",
    "Did you mean '{}'?",
    "Scope",
    "Resolves to",
    "Required scopes",
    "Localisation",
    "Description",
    "No rules are loaded; the base-game cache was not rebuilt.",
};

// Translations in key order; "command.validateWorkspace" has none (an empty text) and is
// always shown in English.
constexpr Texts kArabic = {
    "يجري فحص مساحة العمل…",
    "تجري فهرسة مساحة العمل…",
    "تجري فهرسة اللعبة الأساسية…",
    "يجري بناء فهرس الترجمة…",
    "يجري التحقق من مساحة العمل…",
    "يجري نشر التشخيصات…",
    "أُلغي.",
    "أُعيد تحميل إعدادات القواعد؛ {}.",
    "لم تُحمَّل أي قواعد من {}؛ {}.",
    "لم يُضبط مجلد للقواعد؛ لا شيء لإعادة تحميله.",
    "مُسحت الذواكر المؤقتة ({} ملفًا)؛ {}.",
    "مُسحت الذواكر المؤقتة ({} ملفًا) مع {} خطأ؛ {}. فشل: {}",
    "أُعيدت فهرسة مساحة العمل.",
    "إعادة الفهرسة جارية بالفعل.",
    "أُلغيت إعادة الفهرسة.",
    "",
    "أُعيد التحقق من مساحة العمل",
    "أُلغيت إعادة التحقق",
    "أُدرجت إعادة التحقق في الانتظار خلف الفحص الجاري",
    "إعادة التحقق لا تزال معلقة (يجري فحص)",
    "أُعيدت فهرسة مساحة العمل",
    "إعادة الفهرسة لا تزال معلقة (يجري فحص آخر)",
    "أُلغيت إعادة الفهرسة، وتجري إعادة البناء في الخلفية",
    "إصلاح الكل ({} قابل للإصلاح تلقائيًا)",
    "تجاهل {} في مساحة العمل هذه",
    "إنشاء مفتاح الترجمة {}",
    "إزالة if الفارغ",
    "إزالة limit الفارغ",
    "إزالة {} الزائد",
    "إزالة القيمة الافتراضية الزائدة",
    "إزالة علامات الاقتباس غير الضرورية",
    "إعادة التسمية إلى set_name",
    "هل تقصد '{}'؟",
    "النطاق",
    "يُحلّ إلى",
    "النطاقات المطلوبة",
    "الترجمة",
    "الوصف",
    "لم تُحمَّل أي قواعد؛ لم يُعَد بناء ذاكرة اللعبة الأساسية المؤقتة.",
};

// Placeholders carry no number, so a translation with several of them must keep the order of the
// English arguments, whatever the word order of the language. The text for cleared caches with
// errors takes the file count, the error count, the outcome and the failures, in that order. A
// text with a single placeholder may put it anywhere, as "{} in diesem Arbeitsbereich ignorieren"
// does.
constexpr Texts kGerman = {
    "Arbeitsbereich wird durchsucht…",
    "Arbeitsbereich wird indiziert…",
    "Basisspiel wird indiziert…",
    "Lokalisierungsindex wird erstellt…",
    "Arbeitsbereich wird validiert…",
    "Diagnosen werden veröffentlicht…",
    "Abgebrochen.",
    "Regelkonfiguration neu geladen; {}.",
    "Keine Regeln aus {} geladen; {}.",
    "Kein Regelverzeichnis konfiguriert; nichts neu zu laden.",
    "Caches geleert ({} Dateien); {}.",
    "Caches geleert ({} Dateien) mit {} Fehler(n); {}. Fehlgeschlagen: {}",
    "Arbeitsbereich neu indiziert.",
    "Neuindizierung läuft bereits.",
    "Neuindizierung abgebrochen.",
    "",
    "Arbeitsbereich neu validiert",
    "Neuvalidierung abgebrochen",
    "Neuvalidierung hinter dem laufenden Scan eingereiht",
    "Neuvalidierung steht noch aus (ein Scan läuft)",
    "Arbeitsbereich neu indiziert",
    "Neuindizierung steht noch aus (ein anderer Scan läuft)",
    "Neuindizierung abgebrochen, Neuaufbau im Hintergrund",
    "Alle beheben ({} automatisch behebbar)",
    "{} in diesem Arbeitsbereich ignorieren",
    "Lokalisierungsschlüssel {} erstellen",
    "Leeres if entfernen",
    "Leeres limit entfernen",
    "Überflüssiges {} entfernen",
    "Überflüssigen Standardwert entfernen",
    "Unnötige Anführungszeichen entfernen",
    "In set_name umbenennen",
    "Meintest du '{}'?",
    "Scope",
    "Wird aufgelöst zu",
    "Benötigte Scopes",
    "Lokalisierung",
    "Beschreibung",
    "Keine Regeln geladen; der Basisspiel-Cache wurde nicht neu erstellt.",
};

// A count does not select a singular or plural form; it is only inserted into fixed text. Hence a
// wording such as "error(es)", which fits 1 as well as 5.
constexpr Texts kSpanish = {
    "Explorando el área de trabajo…",
    "Indexando el área de trabajo…",
    "Indexando el juego base…",
    "Construyendo el índice de localización…",
    "Validando el área de trabajo…",
    "Publicando diagnósticos…",
    "Cancelado.",
    "Configuración de reglas recargada; {}.",
    "No se cargaron reglas desde {}; {}.",
    "No hay ningún directorio de reglas configurado; no hay nada que recargar.",
    "Cachés vaciadas ({} archivos); {}.",
    "Cachés vaciadas ({} archivos) con {} error(es); {}. Fallidos: {}",
    "Área de trabajo reindexada.",
    "La reindexación ya está en curso.",
    "Reindexación cancelada.",
    "",
    "área de trabajo revalidada",
    "revalidación cancelada",
    "revalidación en cola tras el análisis en curso",
    "revalidación aún pendiente (hay un análisis en curso)",
    "área de trabajo reindexada",
    "reindexación aún pendiente (hay otro análisis en curso)",
    "reindexación cancelada, reconstruyendo en segundo plano",
    "Corregir todo ({} autocorregibles)",
    "Ignorar {} en esta área de trabajo",
    "Crear la clave de localización {}",
    "Eliminar if vacío",
    "Eliminar limit vacío",
    "Eliminar {} redundante",
    "Eliminar valor predeterminado redundante",
    "Eliminar comillas innecesarias",
    "Renombrar a set_name",
    "¿Querías decir '{}'?",
    "Scope",
    "Se resuelve como",
    "Scopes requeridos",
    "Localización",
    "Descripción",
    "No hay reglas cargadas; la caché del juego base no se ha reconstruido.",
};

// The space before ";", ":" and "?" is French typography and part of the text. It does not disturb
// the filling, which looks only for the two adjacent characters "{}"; a space between the braces
// would stop them from being a placeholder.
constexpr Texts kFrench = {
    "Analyse de l'espace de travail…",
    "Indexation de l'espace de travail…",
    "Indexation du jeu de base…",
    "Construction de l'index de localisation…",
    "Validation de l'espace de travail…",
    "Publication des diagnostics…",
    "Annulé.",
    "Configuration des règles rechargée ; {}.",
    "Aucune règle chargée depuis {} ; {}.",
    "Aucun répertoire de règles configuré ; rien à recharger.",
    "Caches vidés ({} fichiers) ; {}.",
    "Caches vidés ({} fichiers) avec {} erreur(s) ; {}. Échecs : {}",
    "Espace de travail réindexé.",
    "Réindexation déjà en cours.",
    "Réindexation annulée.",
    "",
    "espace de travail revalidé",
    "revalidation annulée",
    "revalidation mise en file d'attente derrière l'analyse en cours",
    "revalidation toujours en attente (une analyse est en cours)",
    "espace de travail réindexé",
    "réindexation toujours en attente (une autre analyse est en cours)",
    "réindexation annulée, reconstruction en arrière-plan",
    "Tout corriger ({} auto-corrigeables)",
    "Ignorer {} dans cet espace de travail",
    "Créer la clé de localisation {}",
    "Supprimer le if vide",
    "Supprimer le limit vide",
    "Supprimer le {} redondant",
    "Supprimer la valeur par défaut redondante",
    "Supprimer les guillemets inutiles",
    "Renommer en set_name",
    "Vouliez-vous dire '{}' ?",
    "Scope",
    "Se résout en",
    "Scopes requis",
    "Localisation",
    "Description",
    "Aucune règle chargée ; le cache du jeu de base n'a pas été reconstruit.",
};

// `if`, `limit` and `set_name` stay as they are in this and the other translations, because they
// are words of the script being edited, not prose. The caller supplies only what replaces "{}", so
// these words have to be written out in each language.
constexpr Texts kItalian = {
    "Scansione dell'area di lavoro…",
    "Indicizzazione dell'area di lavoro…",
    "Indicizzazione del gioco base…",
    "Creazione dell'indice di localizzazione…",
    "Convalida dell'area di lavoro…",
    "Pubblicazione della diagnostica…",
    "Annullato.",
    "Configurazione delle regole ricaricata; {}.",
    "Nessuna regola caricata da {}; {}.",
    "Nessuna cartella delle regole configurata; niente da ricaricare.",
    "Cache svuotate ({} file); {}.",
    "Cache svuotate ({} file) con {} errore/i; {}. Non riusciti: {}",
    "Area di lavoro reindicizzata.",
    "Reindicizzazione già in corso.",
    "Reindicizzazione annullata.",
    "",
    "area di lavoro riconvalidata",
    "riconvalida annullata",
    "riconvalida in coda dietro la scansione in corso",
    "riconvalida ancora in sospeso (è in corso una scansione)",
    "area di lavoro reindicizzata",
    "reindicizzazione ancora in sospeso (è in corso un'altra scansione)",
    "reindicizzazione annullata, ricostruzione in background",
    "Correggi tutto ({} correggibili in automatico)",
    "Ignora {} in quest'area di lavoro",
    "Crea la chiave di localizzazione {}",
    "Rimuovi if vuoto",
    "Rimuovi limit vuoto",
    "Rimuovi {} ridondante",
    "Rimuovi valore predefinito ridondante",
    "Rimuovi virgolette non necessarie",
    "Rinomina in set_name",
    "Intendevi '{}'?",
    "Scope",
    "Si risolve in",
    "Scope richiesti",
    "Localizzazione",
    "Descrizione",
    "Nessuna regola caricata; la cache del gioco base non è stata ricostruita.",
};

// Punctuation is full-width here, but the placeholder braces must remain the ASCII characters
// "{}": full-width braces would be copied to the output as ordinary text, and the argument meant
// for them would go to the next placeholder or be dropped.
constexpr Texts kSimplifiedChinese = {
    "正在扫描工作区…",
    "正在索引工作区…",
    "正在索引基础游戏…",
    "正在构建本地化索引…",
    "正在验证工作区…",
    "正在发布诊断信息…",
    "已取消。",
    "规则配置已重新加载；{}。",
    "未从 {} 加载任何规则；{}。",
    "未配置规则目录；无需重新加载。",
    "已清除缓存（{} 个文件）；{}。",
    "已清除缓存（{} 个文件），有 {} 个错误；{}。失败：{}",
    "工作区已重新索引。",
    "重新索引已在进行中。",
    "重新索引已取消。",
    "",
    "工作区已重新验证",
    "重新验证已取消",
    "重新验证已排在正在运行的扫描之后",
    "重新验证仍在等待（有扫描正在运行）",
    "工作区已重新索引",
    "重新索引仍在等待（另一个扫描正在运行）",
    "重新索引已取消，正在后台重建",
    "全部修复（{} 项可自动修复）",
    "在此工作区中忽略 {}",
    "创建本地化键 {}",
    "删除空的 if",
    "删除空的 limit",
    "删除多余的 {}",
    "删除多余的默认值",
    "删除不必要的引号",
    "重命名为 set_name",
    "你是指 '{}' 吗？",
    "作用域",
    "解析为",
    "所需作用域",
    "本地化",
    "描述",
    "未加载规则；未重建基础游戏缓存。",
};

// A table of its own, not derived from the simplified one. The two do not fall back on each other:
// a key without an entry here is shown in English.
constexpr Texts kTraditionalChinese = {
    "正在掃描工作區…",
    "正在索引工作區…",
    "正在索引基礎遊戲…",
    "正在建置本地化索引…",
    "正在驗證工作區…",
    "正在發布診斷資訊…",
    "已取消。",
    "規則設定已重新載入；{}。",
    "未從 {} 載入任何規則；{}。",
    "未設定規則目錄；無需重新載入。",
    "已清除快取（{} 個檔案）；{}。",
    "已清除快取（{} 個檔案），有 {} 個錯誤；{}。失敗：{}",
    "工作區已重新索引。",
    "重新索引已在進行中。",
    "重新索引已取消。",
    "",
    "工作區已重新驗證",
    "重新驗證已取消",
    "重新驗證已排在執行中的掃描之後",
    "重新驗證仍在等待（有掃描正在執行）",
    "工作區已重新索引",
    "重新索引仍在等待（另一個掃描正在執行）",
    "重新索引已取消，正在背景重建",
    "全部修正（{} 項可自動修正）",
    "在此工作區中忽略 {}",
    "建立本地化鍵 {}",
    "刪除空的 if",
    "刪除空的 limit",
    "刪除多餘的 {}",
    "刪除多餘的預設值",
    "刪除不必要的引號",
    "重新命名為 set_name",
    "你是指 '{}' 嗎？",
    "作用域",
    "解析為",
    "所需作用域",
    "本地化",
    "描述",
    "未載入規則；未重建基礎遊戲快取。",
};

// Both views point at string literals in the arrays above, so an entry owns nothing and can be
// copied and sorted at compile time.
struct Entry {
  std::string_view name;
  std::string_view text;
};

// All keys but the one without a translation: 39 - 1 = 38. A second untranslated key, or a
// translation for the one now left in English, means changing this number for all locales
// together, since the tables share one size.
inline constexpr std::size_t kTranslatedCount = kUiTextKeyCount - 1;
using Table = std::array<Entry, kTranslatedCount>;

// One locale's table: every key that has a translation, sorted by key name in byte order.
consteval Table make_table(const Texts& texts) {
  // Runs only in the compiler, so reaching one of the `throw`s below is a compile error and not an
  // exception at run time.
  Table table{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < kUiTextKeyCount; ++i) {
    // An empty text means "not translated" and gets no entry, which is what later makes the search
    // fail and the English text appear. From here on n lags behind i: once key 15 is skipped, key
    // 16 is stored at position 15.
    if (texts[i].empty()) continue;
    // Reached when no text is empty: the 39th would be written past the 38 places.
    if (n == table.size()) throw "a translated table holds one entry per key but one";
    table[n++] = Entry{kNames[i], texts[i]};
  }
  // Catches a line left out of a translation. The later texts then move up and the last element of
  // the array is empty, so two keys are skipped, n ends at 37 and the build stops. Only the number
  // of texts is checked, not whether each stands at its own key.
  if (n != table.size()) throw "a translated table misses a key";
  // The binary search in `find` relies on this order and must compare names the same way.
  // "action.createLocKey", key 25, comes first, and a name precedes a longer one that begins with
  // it, as "action.removeRedundant" does "action.removeRedundantDefault".
  std::sort(table.begin(), table.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return table;
}

// The order is a contract with `support::Locale`: `ui_text` uses the locale's value minus one as
// the index, so Arabic has to be 1, German 2 and so on to Traditional Chinese at 7. English has no
// table. A new language needs its enumerator and its table at matching places, and the array size
// raised.
constexpr std::array<Table, 7> kTables = {
    make_table(kArabic),  make_table(kGerman),             make_table(kSpanish),
    make_table(kFrench),  make_table(kItalian),            make_table(kSimplifiedChinese),
    make_table(kTraditionalChinese),
};

// Lower-bound search over the sorted table; the entry of `name`, or none.
const Entry* find(const Table& table, std::string_view name) noexcept {
  // Halves the range each time, so at most six names are compared to narrow down 38 entries. The
  // result is the first entry whose name is not less than the wanted one, which may be a different
  // name or the end of the table.
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const Entry& e, std::string_view wanted) { return e.name < wanted; });
  // The end must be tested first, since it cannot be dereferenced. For "command.validateWorkspace"
  // the search stops at the next greater name, "command.vanillaNoRules", and the comparison turns
  // that into "none".
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace

// The enum is stored in a byte, so a cast can produce values from 39 to 255; these give an empty
// view instead of a read past the array.
std::string_view ui_text_name(UiTextKey key) noexcept {
  const auto index = static_cast<std::size_t>(key);
  return index < kUiTextKeyCount ? kNames[index] : std::string_view{};
}

// Has the same range check as `ui_text_name`, so an unknown key gives an empty view from both.
std::string_view ui_text_english(UiTextKey key) noexcept {
  const auto index = static_cast<std::size_t>(key);
  return index < kUiTextKeyCount ? kEnglish[index] : std::string_view{};
}

// The locale is asked for at each call and no result is kept here, so a later call follows a
// change of language while a view obtained earlier still shows the old one.
std::string_view ui_text(UiTextKey key) noexcept {
  const std::string_view english = ui_text_english(key);
  const support::Locale locale = support::current_locale();
  // English needs no search, and it must leave here because its index below would be 0 - 1. An
  // empty English text means an unknown key, for which there is no name to search.
  if (locale == support::Locale::En || english.empty()) return english;
  const Table& table = kTables[static_cast<std::size_t>(locale) - 1];
  const Entry* entry = find(table, ui_text_name(key));
  // In German, `ActionDidYouMean` gives "Meintest du '{}'?", while `CommandValidateWorkspace` has
  // no entry and gives "Workspace validated." The placeholders are still unfilled in the view
  // returned.
  return entry ? entry->text : english;
}

// A single pass over the template. Inserted arguments are not scanned again, so an argument that
// itself contains "{}" is kept literally and does not use up the next one. Working byte by byte is
// sound for UTF-8, because the bytes of a multi-byte character are all 0x80 or above and cannot be
// mistaken for a brace.
std::string fill_placeholders(std::string_view templ, std::span<const std::string_view> arguments) {
  std::string out;
  out.reserve(templ.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < templ.size(); ++i) {
    const char c = templ[i];
    // The length test keeps a '{' at the very end from reading past the template. In "{{}" the
    // first brace is copied and the pair after it is filled.
    if (c == '{' && i + 1 < templ.size() && templ[i + 1] == '}') {
      if (next < arguments.size())
        out.append(arguments[next++]);
      else
        out.append("{}");
      // Steps over the '}'; the loop's own increment steps over the '{'.
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Lets a caller write the arguments in braces. The span refers to the list's own array, which
// lives until the call returns, and the result is a separate string, so no reference to the
// arguments remains.
std::string fill_placeholders(std::string_view templ, std::initializer_list<std::string_view> arguments) {
  return fill_placeholders(templ, std::span<const std::string_view>(arguments.begin(), arguments.size()));
}

}  // namespace qelvok::support::i18n
