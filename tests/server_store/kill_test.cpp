// A service killed in the middle of writing: a child process appends audit entries and backups (and, in the
// later rounds, prunes them) until it is killed at a different moment each round; the database it leaves
// must open sound and consistent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "store_support.h"

namespace zorvan::storetest {
namespace {

// The child's work: never returns.
[[noreturn]] void WriteUntilKilled(const std::string& folder, uint32_t round, bool prune) {
  StoreOptions options;
  options.sync_every_commit = round % 2 == 1;
  StoreResult<std::unique_ptr<Store>> opened = Store::Open(folder, options);
  if (!opened) ::_exit(3);
  Store& store = *opened.value();
  for (uint32_t i = 0;; ++i) {
    const StoreTime t = T0() + std::chrono::hours(round) + std::chrono::seconds(i);
    const std::string room = i % 2 ? "foyer" : "hall";
    // A few entries per backup, so that a kill also lands among them.
    for (int k = 0; k < 3; ++k) {
      AuditEntry e;
      e.time = t;
      e.room = room;
      e.who = "scheduler";
      e.what = "backup";
      e.change = std::to_string(round) + "/" + std::to_string(i) + "/" + std::to_string(k);
      if (!store.AppendAudit(e)) ::_exit(4);
    }
    // Large enough that the file's write and flush take a good share of each turn.
    const std::vector<uint8_t> bank = Bank(round * 100000 + i, 48 * 1024 + (i % 7) * 1000);
    NewBackup b;
    b.room = room;
    b.time = t;
    b.trigger = BackupTrigger::kSchedule;
    b.who = "scheduler";
    b.extension = ".dat1s";
    b.bytes = {bank.data(), bank.size()};
    StoreResult<BackupRow> row = store.AddBackup(b);
    if (!row || !row->ok) ::_exit(5);
    if (prune && i % 4 == 3 && !store.PruneBackups(room, 3, std::nullopt, t)) ::_exit(6);
  }
}

// A connection of the test's own, beside the child's.
class Watcher {
 public:
  explicit Watcher(const std::string& folder) : path_(folder + "/store.sqlite3") {}
  ~Watcher() { sqlite3_close(db_); }
  // -1 until the database and its tables exist.
  int64_t Count(const char* sql) {
    if (!db_) {
      if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return -1;
      }
      sqlite3_busy_timeout(db_, 10000);
    }
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

std::vector<std::string> TempFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().extension() == ".tmp") found.push_back(e.path().string());
  return found;
}

// When each round kills the writer, once it has appended `entries` more audit entries.
enum class KillAt {
  kAfterAnEntry,      // at once: the writer is starting a backup
  kWhileWriting,      // when a backup row says its file is being written
  kAfterABackup,      // when one more backup is finished: the writer goes on to the audit trail or a prune
};

struct Round {
  int64_t entries;
  KillAt at;
  bool prune;
};

TEST(StoreKill, AStoreKilledMidWriteOpensSoundAndConsistent) {
  TempDir dir;
  const std::string folder = dir.path();
  const Round rounds[] = {
      {1, KillAt::kAfterAnEntry, false}, {4, KillAt::kWhileWriting, false}, {17, KillAt::kAfterABackup, false},
      {9, KillAt::kWhileWriting, false}, {6, KillAt::kAfterAnEntry, true},  {12, KillAt::kWhileWriting, true},
      {30, KillAt::kAfterABackup, true}, {3, KillAt::kWhileWriting, true},
  };
  bool pruned = false;
  int64_t audit_before = 0;
  size_t failed_before = 0;
  for (uint32_t round = 0; round < std::size(rounds); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Round& r = rounds[round];
    pruned = pruned || r.prune;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) WriteUntilKilled(folder, round, r.prune);

    Watcher watcher(folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto exited = [&](int& status) { return ::waitpid(child, &status, WNOHANG) == child; };
    int status = 0;
    bool gone = false;
    // First the entries, then the moment this round kills at; past the deadline it kills wherever it is.
    while (!(gone = exited(status)) && std::chrono::steady_clock::now() < deadline &&
           watcher.Count("SELECT count(*) FROM audit") < audit_before + r.entries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t finished = watcher.Count("SELECT count(*) FROM backups WHERE state = 'ok'");
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      if (r.at == KillAt::kAfterAnEntry) break;
      if (r.at == KillAt::kWhileWriting && watcher.Count("SELECT count(*) FROM backups WHERE state = 'writing'") > 0)
        break;
      if (r.at == KillAt::kAfterABackup && watcher.Count("SELECT count(*) FROM backups WHERE state = 'ok'") != finished)
        break;
      gone = exited(status);
    }
    ::kill(child, SIGKILL);
    if (!gone) {
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);
    // What the kill left, before the store puts it right.
    const int64_t writing = watcher.Count("SELECT count(*) FROM backups WHERE state = 'writing'");
    const size_t temp_files = TempFiles(folder).size();

    auto store = OpenOrFail(folder);
    ASSERT_TRUE(store);
    StoreResult<std::string> integrity = store->CheckIntegrity();
    ASSERT_TRUE(integrity) << integrity.error();
    EXPECT_EQ(integrity.value(), "ok");

    // The audit trail: every entry acknowledged is there, numbered without a gap.
    std::vector<int64_t> ids;
    AuditFilter f;
    f.limit = kAuditPageMax;
    for (;;) {
      StoreResult<AuditPage> page = store->QueryAudit(f);
      ASSERT_TRUE(page) << page.error();
      for (const AuditEntry& e : page->rows) ids.push_back(e.id);
      if (!page->next) break;
      f.cursor = *page->next;
    }
    ASSERT_GE(static_cast<int64_t>(ids.size()), audit_before + r.entries);
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int64_t>(i + 1));
    audit_before = static_cast<int64_t>(ids.size());

    // The backups: each successful row's file is whole, each failed row has none, and no other file is left.
    std::set<int64_t> backup_ids;
    std::set<std::string> recorded;
    size_t failed = 0;
    for (const char* room : {"hall", "foyer"}) {
      StoreResult<std::vector<BackupRow>> rows = store->ListBackups(room, 1u << 20);
      ASSERT_TRUE(rows) << rows.error();
      for (const BackupRow& b : rows.value()) {
        backup_ids.insert(b.id);
        if (!b.ok) {
          ++failed;
          EXPECT_TRUE(b.file.empty());
          EXPECT_FALSE(b.failure.empty());
          continue;
        }
        recorded.insert(folder + "/" + b.file);
        StoreResult<std::vector<uint8_t>> bytes = store->ReadBackupBytes(b.id);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(bytes->size(), b.size);
      }
    }
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(folder + "/backups"))
      if (e.is_regular_file()) on_disk.insert(e.path().string());
    EXPECT_EQ(on_disk, recorded);
    EXPECT_TRUE(TempFiles(folder).empty());
    EXPECT_EQ(watcher.Count("SELECT count(*) FROM backups WHERE state = 'writing'"), 0);
    if (!pruned && !backup_ids.empty()) {
      EXPECT_EQ(*backup_ids.begin(), 1);
      EXPECT_EQ(*backup_ids.rbegin(), static_cast<int64_t>(backup_ids.size()));
    }
    std::cout << "round " << round << ": killed after " << ids.size() << " audit entries and "
              << backup_ids.size() << " backups kept; " << writing << " backup being written, " << temp_files
              << " temporary files left by the kill; " << failed - failed_before
              << " backups newly recorded as failed (" << (r.prune ? "pruning, " : "")
              << (round % 2 ? "every commit flushed" : "commits not flushed") << ")" << std::endl;
    failed_before = failed;
  }
}

}  // namespace
}  // namespace zorvan::storetest
