// Publishing in-process: the currency gate, ignored codes, the baseline's suppression with its
// status notification, reloads and their warnings, published fixes, and the capture's write and
// commit steps.

#include <thread>

#include "file_manager/driver/baseline_keys.hpp"
#include "file_manager/text_file.hpp"
#include "lsp/baseline/baseline_runtime.hpp"
#include "lsp/code_action/payload.hpp"
#include "lsp/pipeline/publish_diagnostics.hpp"
#include "support/hash.hpp"
#include "workspace_fixture.hpp"

namespace {

namespace lsp = qelvok::lsp;
namespace json = boost::json;
namespace validate = qelvok::lsp::validate;
namespace baseline = qelvok::lsp::baseline_runtime;
namespace driver = qelvok::driver;
namespace fs = std::filesystem;

// Drives publishing and baseline reloads directly, then judges them by the messages the client
// received. The reader methods return results in the order of sending, so tests can check both a
// count and a sequence.
class Publish : public lsp::test::WorkspaceFixture {
 protected:
  // The lambda captures the parameters by reference and moves the list out, so it can be run once
  // and has to finish before this method returns.
  void publish(const std::string& u, validate::DiagnosticList list, std::optional<std::int32_t> version,
               std::optional<std::uint64_t> hash, bool only_when_closed = false) {
    run([&] { return validate::publish_diagnostics(client_.client, state_, u, std::move(list), version, hash, only_when_closed); });
  }
  // Returns what the reload reports: true when the baseline state changed, which includes a change
  // into a failed load, and false when the same setting gives the same result again.
  bool reload(const std::string& setting) {
    bool changed = false;
    runtime_.block_on([&]() -> qelvok::rt::Task<void> {
      auto task = baseline::reload(handle_, setting);
      changed = co_await std::move(task);
    });
    return changed;
  }
  // The line is zero-based, as in the protocol. The document lines are empty because the column is
  // 0 and needs no conversion against real text.
  static lsp::protocol::Diagnostic diagnostic(std::uint32_t line, std::optional<std::string> code, std::string message) {
    const lsp::lines::DocumentLines no_lines;
    return validate::make_diagnostic(line, 0, no_lines, 1, "qelvok", code, std::move(message));
  }
  // The text key of a diagnostic on a 1-based line of a workspace file.
  std::string text_key(const std::string& relative, const std::string& code, const std::string& message,
                       const std::string& line_text) {
    const auto path = root_ / relative;
    // No line number goes into this key; it is made from the path, code, message and line text.
    // Two equal diagnostics on the same line therefore share one key.
    return driver::baseline_key_hex(
        driver::baseline_key_text(root_, qelvok::file_manager::path_key(path), path, code, message, line_text));
  }
  std::vector<std::uint64_t> statuses() const {
    std::vector<std::uint64_t> out;
    for (const auto& m : client_.sent("diagnosticsBaselineStatus")) {
      out.push_back(m.at("params").at("suppressed").to_number<std::uint64_t>());
    }
    return out;
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& m : client_.sent("window/showMessage")) out.emplace_back(m.at("params").at("message").as_string());
    return out;
  }
  static std::vector<std::string> messages(const json::object& params) {
    std::vector<std::string> out;
    for (const auto& d : params.at("diagnostics").as_array()) out.emplace_back(d.at("message").as_string());
    return out;
  }
  // Must be the same hash the document store keeps for an open text, since a list is matched to
  // its document by comparing the two.
  std::uint64_t hash_of(const std::string& text) { return qelvok::support::fnv1a64(text); }
};

TEST_F(Publish, OnlyCurrentListsAreSent) {
  const auto u = uri("events/a.txt");
  open(u, 4, "a = 1\n");
  ASSERT_TRUE(settled());
  // Opening the file has already published something, so the checks count from here.
  const auto before = published(u).size();
  // The document is open at version 4 with "a = 1". Each of the first four lists misses one
  // condition: version 3 is old, the second hash belongs to another text, the third has no hash,
  // and the fourth is meant for closed documents. Only the last matches in full.
  publish(u, {diagnostic(0, "QZ100", "stale version")}, 3, hash_of("a = 1\n"));
  publish(u, {diagnostic(0, "QZ100", "other text")}, 4, hash_of("a = 2\n"));
  publish(u, {diagnostic(0, "QZ100", "no hash")}, 4, std::nullopt);
  publish(u, {diagnostic(0, "QZ100", "closed only")}, std::nullopt, std::nullopt, true);
  publish(u, {diagnostic(0, "QZ100", "current")}, 4, hash_of("a = 1\n"));
  auto sent = published(u);
  ASSERT_EQ(sent.size(), before + 1);
  EXPECT_EQ(messages(sent.back()), std::vector<std::string>{"current"});
  EXPECT_EQ(sent.back().at("version").as_int64(), 4);

  // A closed document gets a list without a version.
  const auto closed = uri("events/b.txt");
  publish(closed, {diagnostic(0, std::nullopt, "disk")}, std::nullopt, std::nullopt, true);
  sent = published(closed);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("version"));

  // After a shutdown request even a list that would otherwise go out is dropped, so the count
  // stays at 1.
  state_->request_shutdown();
  publish(closed, {}, std::nullopt, std::nullopt);
  EXPECT_EQ(published(closed).size(), 1u);
}

TEST_F(Publish, IgnoredCodesAreDroppedCaseInsensitivelyAndFixesFollowThePublication) {
  {
    // The lock is held in its own block so that it is released before publishing, which depends on
    // these settings.
    std::unique_lock lock(state_->settings_mutex);
    // The setting is in lower case while the diagnostic below carries "Qz101"; they must still
    // match.
    state_->settings.ignored_error_codes = {"qz101"};
  }
  const std::string text = "a = 1\nb = 2\n";
  const auto u = uri("events/a.txt");
  open(u, 1, text);
  ASSERT_TRUE(settled());
  const auto before = published(u).size();
  qelvok::validation::ValidationDiagnostic finding;
  finding.message = "fixable";
  finding.code = "QZ100";
  finding.start = {1, 0};
  finding.fix = qelvok::validation::replace_fix("Fix", "c", {1, 4}, {1, 5});
  // Built from the same text as the finding, because its columns are converted to UTF-16 units
  // against these lines.
  const auto lines = lsp::lines::DocumentLines::create(text, "utf-16", qelvok::support::paths::TextSource::Editor);
  publish(u, {lsp::code_action::payload::to_lsp_diagnostic(finding, lines), diagnostic(1, "Qz101", "ignored"),
              diagnostic(1, std::nullopt, "no code")},
          1, hash_of(text));
  auto sent = published(u);
  ASSERT_EQ(sent.size(), before + 1);
  // A diagnostic without a code cannot be ignored by code, so it stays, and the order of the
  // others is kept.
  EXPECT_EQ(messages(sent.back()), (std::vector<std::string>{"fixable", "no code"}));
  {
    // The record holds the version and hash next to the fixes, which ties an edit to the text it
    // was computed for. Applied to another text, the same columns could hit something else.
    std::lock_guard lock(state_->published_fixes_mutex);
    ASSERT_TRUE(state_->published_fixes.contains(u));
    const auto& record = state_->published_fixes.at(u);
    EXPECT_EQ(record.version, 1);
    EXPECT_EQ(record.text_hash, hash_of(text));
    // Of the two diagnostics published, one carries a fix, so one is stored, under its code.
    ASSERT_EQ(record.fixes.size(), 1u);
    EXPECT_EQ(record.fixes[0].first, "QZ100");
    EXPECT_EQ(record.fixes[0].second, (lsp::code_action::FixEdit{1, 4, 1, 5, "c"}));
  }
  // A later list without fixes must remove the old record; otherwise the fix of a diagnostic no
  // longer shown would remain.
  publish(u, {diagnostic(0, "QZ100", "no fix")}, 1, hash_of(text));
  // Taken after the publication, which updates this same map.
  std::lock_guard lock(state_->published_fixes_mutex);
  EXPECT_FALSE(state_->published_fixes.contains(u));
}

TEST_F(Publish, BaselineSuppressesAndCountsAndStatusFollowsChanges) {
  const std::string text = "namespace = x\nfoo = bar   \n";
  write("events/a.txt", text);
  const auto u = uri("events/a.txt");
  // The key is made from "foo = bar" although the file's line ends in three spaces, so the match
  // below also shows that trailing blanks do not count. The line starting with # is skipped as a
  // comment.
  write("baseline.txt", "# accepted\n" + text_key("events/a.txt", "QZ100", "Bad value", "foo = bar") + "\n");
  EXPECT_TRUE(reload("baseline.txt"));
  // The first load sends a status even though nothing is suppressed yet.
  EXPECT_EQ(statuses(), std::vector<std::uint64_t>{0});
  EXPECT_FALSE(reload("baseline.txt"));  // the same baseline: nothing changes, nothing is sent
  EXPECT_EQ(statuses().size(), 1u);

  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.ignored_error_codes = {"qz100"};
  }
  // An ignored code in the baseline is not counted.
  publish(u, {diagnostic(1, "QZ100", "Bad value")}, std::nullopt, hash_of(text));
  // The ignored diagnostic is taken out before the baseline counts, so the count is still 0 and no
  // status is due.
  EXPECT_EQ(statuses().size(), 1u);
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.ignored_error_codes.clear();
  }
  // Two identical diagnostics with a baselined key are both suppressed; others stay.
  publish(u,
          {diagnostic(1, "QZ100", "Bad value"), diagnostic(0, "QZ100", "Bad value"), diagnostic(1, "QZ100", "Bad value"),
           diagnostic(1, "QZ101", "Bad value")},
          std::nullopt, hash_of(text));
  // The first list is the one with the ignored code, which was sent without it.
  auto sent = published(u);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].at("diagnostics").as_array().size(), 2u);
  EXPECT_EQ(statuses(), (std::vector<std::uint64_t>{0, 2}));
  // The same count again: no status.
  publish(u, {diagnostic(1, "QZ100", "Bad value"), diagnostic(1, "QZ100", "Bad value")}, std::nullopt, hash_of(text));
  EXPECT_EQ(statuses().size(), 2u);
  // Diagnostics computed for another text get no keys: nothing is suppressed.
  publish(u, {diagnostic(1, "QZ100", "Bad value")}, std::nullopt, hash_of("other"));
  EXPECT_EQ(published(u).back().at("diagnostics").as_array().size(), 1u);
  // With no keys the document's count falls from 2 to 0, and that change sends a status.
  EXPECT_EQ(statuses(), (std::vector<std::uint64_t>{0, 2, 0}));

  // A line-key entry matches by line number only.
  const auto path = root_ / "events/a.txt";
  write("baseline.txt", driver::baseline_key_hex(driver::baseline_key_line(
                            root_, qelvok::file_manager::path_key(path), path, "QZ102", "moved", 2)));
  // The setting is the same but the file's content is new, so the reload counts as a change.
  EXPECT_TRUE(reload("baseline.txt"));
  publish(u, {diagnostic(1, "QZ102", "moved"), diagnostic(0, "QZ102", "moved")}, std::nullopt, hash_of(text));
  EXPECT_EQ(messages(published(u).back()), std::vector<std::string>{"moved"});
  EXPECT_EQ(published(u).back().at("diagnostics").at(0).at("range").at("start").at("line").as_int64(), 0);
}

TEST_F(Publish, ClosedDocumentsPublishedTogetherGoOutAsOneAfterTheOther) {
  const std::string text = "namespace = x\nfoo = bar   \n";
  write("events/a.txt", text);
  write("baseline.txt", "# accepted\n" + text_key("events/a.txt", "QZ100", "Bad value", "foo = bar") + "\n");
  ASSERT_TRUE(reload("baseline.txt"));
  const auto a = uri("events/a.txt");
  const auto b = uri("events/b.txt");
  const auto opened = uri("events/c.txt");
  open(opened, 1, "c = 1\n");
  ASSERT_TRUE(settled());
  // Counts all messages, not just diagnostics, because the order between the two kinds is what is
  // checked.
  const auto before = client_.sink->messages().size();
  std::vector<validate::ClosedPublication> batch;
  // The first document has one diagnostic in the baseline and one outside it, so it changes the
  // suppressed count from 0 to 1.
  batch.push_back({a, {diagnostic(1, "QZ100", "Bad value"), diagnostic(0, "QZ101", "kept")}, hash_of(text)});
  batch.push_back({opened, {diagnostic(0, "QZ101", "open")}, std::nullopt});
  // An empty list is still sent, which is how a client is told to clear what it showed for the
  // file.
  batch.push_back({b, {}, std::nullopt});
  run([&] { return validate::publish_closed_documents(client_.client, state_, std::move(batch)); });
  // The open document is skipped; the suppressed count's status follows its own document.
  std::vector<std::string> order;
  const auto all = client_.sink->messages();
  for (auto k = before; k < all.size(); ++k) {
    const auto& message = all[k].as_object();
    std::string entry(message.at("method").as_string());
    // The uri is added so that the two diagnostics messages can be told apart in the list.
    if (entry == "textDocument/publishDiagnostics") entry += " " + std::string(message.at("params").at("uri").as_string());
    order.push_back(std::move(entry));
  }
  // The status comes between the two documents, not at the end of the batch. The third document
  // suppresses nothing and so adds no status of its own.
  EXPECT_EQ(order, (std::vector<std::string>{"textDocument/publishDiagnostics " + a, "diagnosticsBaselineStatus",
                                             "textDocument/publishDiagnostics " + b}));
  EXPECT_EQ(messages(published(a).back()), std::vector<std::string>{"kept"});
  EXPECT_EQ(statuses().back(), 1u);
  EXPECT_TRUE(published(b).back().at("diagnostics").as_array().empty());
}

TEST_F(Publish, FailedLoadsWarnOnceAndSuppressNothing) {
  write("baseline.txt", "not a key\n");
  // Going from no baseline to a failed one is a change, so this returns true and shows the
  // warning.
  EXPECT_TRUE(reload("baseline.txt"));
  const auto expected = "Malformed diagnostics baseline " + (root_ / "baseline.txt").string() +
                        " at line 1: expected a 16-digit hexadecimal hash or comment";
  EXPECT_EQ(warnings(), std::vector<std::string>{expected});
  // The same failure again is no change, so the user is not warned a second time.
  EXPECT_FALSE(reload("baseline.txt"));
  EXPECT_EQ(warnings().size(), 1u);
  // The path is refused for its "..", whether or not such a file exists.
  EXPECT_TRUE(reload("../outside.txt"));
  EXPECT_EQ(warnings().back(),
            "Invalid diagnostics baseline target: \"../outside.txt\" must be a non-empty workspace-relative path "
            "without '..'");
  {
    std::unique_lock lock(state_->settings_mutex);
    state_->settings.roots.workspace_folders.clear();
  }
  // The setting is one used before, but without a folder there is nothing to resolve it against,
  // so the result is a new error.
  EXPECT_TRUE(reload("baseline.txt"));
  EXPECT_EQ(warnings().back(), "Invalid diagnostics baseline target: no workspace root");
  // Each of the three failures sent a status of 0: a baseline that did not load suppresses
  // nothing.
  EXPECT_EQ(statuses(), (std::vector<std::uint64_t>{0, 0, 0}));
  // An empty setting with no folder is simply not configured.
  EXPECT_TRUE(reload(""));
  // Leaving the failed state is a change, but there is nothing to warn about, so the count stays
  // at 3.
  EXPECT_EQ(warnings().size(), 3u);
}

TEST_F(Publish, RecordingWithStaleKeysLeavesEverythingAlone) {
  lsp::PublicationState publication;
  publication.epoch = 2;
  validate::DiagnosticList list{diagnostic(0, "QZ100", "m")};
  lsp::DocumentBaselineKeys keys;
  // The keys were made under epoch 1 and the publication is at epoch 2, so they may belong to
  // another baseline and must not be used for suppression.
  keys.epoch = 1;
  const auto result = validate::record_document_diagnostics(publication, "u", list, keys, {}, true);
  EXPECT_EQ(result.outcome, validate::RecordOutcome::StaleKeys);
  // The diagnostic is still in the list, so nothing is lost when the keys are refused.
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(Publish, CaptureRecordsKeysAndWritesSortedDistinctKeys) {
  const std::string text = "a = 1\nb = 2\n";
  write("events/a.txt", text);
  const auto u = uri("events/a.txt");
  {
    std::lock_guard lock(state_->publication_mutex);
    // Keys are recorded while a capture is present, so it has to be set up before the publication
    // below.
    state_->publication.capture.emplace();
    state_->publication.capture->target = root_ / "out/base.txt";
  }
  publish(u, {diagnostic(1, "QZ100", "x"), diagnostic(0, "QZ100", "y"), diagnostic(1, "QZ100", "x")}, std::nullopt,
          hash_of(text));
  // The records are copied under the lock, so the steps that follow can work on them without
  // holding it.
  lsp::TextMap<lsp::CaptureRecord> records;
  {
    std::lock_guard lock(state_->publication_mutex);
    ASSERT_FALSE(state_->publication.capture->capture_stale);
    records = state_->publication.capture->capture_records;
  }
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records.at(u);
  // Repeated diagnostics are all recorded here; the duplicate is removed later, when the file text
  // is built.
  EXPECT_EQ(record.text_keys.size(), 3u);
  EXPECT_EQ(record.source_path, root_ / "events/a.txt");
  // The document is closed, so the record has no version and its text is identified by the hash
  // alone.
  EXPECT_FALSE(record.open_version);
  EXPECT_EQ(record.text_hash, hash_of(text));

  const auto file_text = baseline::capture_file_text(records);
  auto keys = std::vector<std::string>{text_key("events/a.txt", "QZ100", "x", "b = 2"),
                                       text_key("events/a.txt", "QZ100", "y", "a = 1")};
  // Keys are hashes, so their order cannot be told from the source order. Both sides are sorted to
  // make the file the same for the same set of keys.
  std::sort(keys.begin(), keys.end());
  // Three recorded keys give two lines, joined by a newline with none at the end.
  EXPECT_EQ(file_text, keys[0] + "\n" + keys[1]);

  std::vector<baseline::SourceSnapshot> snapshots{{u, record.source_path, std::nullopt, record.text_hash}};
  // Checks the snapshots against the present state first and then writes the temporary file. The
  // result is either a guard for the commit or an error text.
  auto written = baseline::write_capture(*state_, snapshots, root_, root_ / "out/base.txt", file_text);
  ASSERT_TRUE(std::holds_alternative<baseline::CaptureGuard>(written)) << std::get<std::string>(written);
  {
    std::lock_guard lock(state_->publication_mutex);
    // The temporary file lies next to the target, and the process id in its name keeps two running
    // servers from using the same one.
    EXPECT_EQ(state_->publication.capture->temporary_path,
              root_ / "out" / (".qelvok-baseline-" + std::to_string(::getpid()) + ".tmp"));
    // The capture's own temporary file and the target's folders do not make it stale.
    state_->publication.note_watched_path(*state_->publication.capture->temporary_path);
    state_->publication.note_watched_path(root_ / "out");
    EXPECT_FALSE(state_->publication.capture->capture_stale);
  }
  // The commit takes over the guard and returns an error text only on failure, so an empty result
  // means success.
  EXPECT_FALSE(baseline::commit_capture(std::move(std::get<baseline::CaptureGuard>(written))));
  std::ifstream in(root_ / "out/base.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), file_text);
  // Just the target is left in the folder: the temporary file is gone after the commit.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "out"), fs::directory_iterator()), 1);

  // Capturing again with the new baseline in force keeps the suppressed diagnostics.
  EXPECT_TRUE(reload("out/base.txt"));
  {
    std::lock_guard lock(state_->publication_mutex);
    EXPECT_TRUE(state_->publication.capture->capture_stale);  // a reload during a capture
    // The stale flag belongs to the capture, so the old one is cleared and a new one begun.
    state_->publication.clear_capture();
    state_->publication.capture.emplace();
  }
  publish(u, {diagnostic(1, "QZ100", "x"), diagnostic(0, "QZ100", "y")}, std::nullopt, hash_of(text));
  // Both diagnostics are now in the baseline, so the client sees none of them.
  EXPECT_TRUE(published(u).back().at("diagnostics").as_array().empty());
  std::lock_guard lock(state_->publication_mutex);
  // Suppressed diagnostics are still recorded. If they were not, capturing twice in a row would
  // write an empty baseline and bring every accepted diagnostic back.
  EXPECT_EQ(baseline::capture_file_text(state_->publication.capture->capture_records), file_text);
  // Any path that does not belong to the capture's own output may change its results, so it makes
  // the capture stale.
  state_->publication.note_watched_path(root_ / "baseline-elsewhere.txt");
  EXPECT_TRUE(state_->publication.capture->capture_stale);
}

TEST_F(Publish, CaptureFailsOnChangesAndLeavesTheOldBaseline) {
  // Sixteen hexadecimal digits, so a valid baseline. The same content is looked for at the end to
  // show that no failed attempt changed it.
  write("base.txt", "0123456789abcdef");
  const std::string text = "a = 1\n";
  write("events/a.txt", text);
  const auto u = uri("events/a.txt");
  const auto source = root_ / "events/a.txt";
  open(u, 2, text);
  ASSERT_TRUE(settled());

  // An edit during the capture: the open document's version or text moved.
  auto written = baseline::write_capture(*state_, {{u, source, 1, hash_of(text)}}, root_, root_ / "base.txt", "");
  EXPECT_EQ(std::get<std::string>(written), u + " changed during capture; retry");
  written = baseline::write_capture(*state_, {{u, source, 2, hash_of("a = 2\n")}}, root_, root_ / "base.txt", "");
  EXPECT_EQ(std::get<std::string>(written), u + " changed during capture; retry");
  // Keyed from disk but open now.
  written = baseline::write_capture(*state_, {{u, source, std::nullopt, hash_of(text)}}, root_, root_ / "base.txt", "");
  EXPECT_EQ(std::get<std::string>(written), u + " changed during capture; retry");
  // A closed file changed on disk, or gone.
  const auto other = uri("events/b.txt");
  write("events/b.txt", "changed\n");
  // The snapshot's hash is of "b", but the file now holds "changed".
  written = baseline::write_capture(*state_, {{other, root_ / "events/b.txt", std::nullopt, hash_of("b\n")}}, root_,
                                    root_ / "base.txt", "");
  EXPECT_EQ(std::get<std::string>(written), (root_ / "events/b.txt").string() + " changed during capture; retry");
  // The file cannot be read, so there is no hash to compare, and the error says so instead of
  // claiming a change.
  written = baseline::write_capture(*state_, {{uri("gone.txt"), root_ / "gone.txt", std::nullopt, 1}}, root_,
                                    root_ / "base.txt", "");
  EXPECT_EQ(std::get<std::string>(written), "Could not verify " + (root_ / "gone.txt").string());

  // A stale temporary file of the same name makes the creation fail and is left alone.
  const auto temporary = root_ / (".qelvok-baseline-" + std::to_string(::getpid()) + ".tmp");
  write(temporary.filename().string(), "left behind");
  written = baseline::write_capture(*state_, {}, root_, root_ / "base.txt", "fedcba9876543210");
  ASSERT_TRUE(std::holds_alternative<std::string>(written));
  EXPECT_TRUE(fs::exists(temporary));
  // Removed by the test itself, since the next write needs the name to be free.
  fs::remove(temporary);

  // A target replaced by a link between write and commit.
  written = baseline::write_capture(*state_, {}, root_, root_ / "base.txt", "fedcba9876543210");
  ASSERT_TRUE(std::holds_alternative<baseline::CaptureGuard>(written));
  // The old content moves to real.txt and base.txt becomes a link to it. A commit that followed
  // the link would overwrite real.txt.
  fs::rename(root_ / "base.txt", root_ / "real.txt");
  fs::create_symlink(root_ / "real.txt", root_ / "base.txt");
  // The target was an ordinary file when it was checked before writing, so the commit has to look
  // again.
  EXPECT_EQ(baseline::commit_capture(std::move(std::get<baseline::CaptureGuard>(written))),
            std::optional<std::string>("is a symbolic link"));
  // A failed commit must also clean up its temporary file, or it would block the next capture in
  // this process.
  EXPECT_FALSE(fs::exists(temporary));
  std::ifstream in(root_ / "real.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789abcdef");

  // A link as the target is refused before anything is written.
  written = baseline::write_capture(*state_, {}, root_, root_ / "base.txt", "");
  EXPECT_EQ(std::get<std::string>(written), "is a symbolic link");
}

}  // namespace
