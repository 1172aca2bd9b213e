/*
 * Lends SQLite connections to threads, one caller at a time, and keeps each connection's prepared
 * statements for reuse. A caller acquires a lease, then borrows statements from that connection; a
 * Statement must end before its lease, since it resets a handle the connection owns. The pool and
 * its leases share one State, so a lease may outlive the pool. The mutex in State guards the idle
 * list and the counters, while connections are opened and closed outside it.
 */
#include "daemon/events/sqlite_pool.h"

#include <utility>

namespace tessivar::sqlite {
namespace {

// How many virtual-machine steps run between two looks at the cancel token.
constexpr int kProgressSteps = 1000;

Status bindStatus(sqlite3_stmt* stmt, int rc) {
  if (rc == SQLITE_OK) return Status::Ok();
  return Error(sqlite3_errmsg(sqlite3_db_handle(stmt)));
}

}  // namespace

// ---- Statement

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  // The handle stays cached. Without the reset, a statement stopped halfway through its rows would
  // keep its read transaction open.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Status Statement::bindText(int pos, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
  return bindStatus(stmt_, sqlite3_bind_text64(stmt_, pos, text.data(), text.size(),
                                               SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bindInt(int pos, int64_t v) {
  return bindStatus(stmt_, sqlite3_bind_int64(stmt_, pos, v));
}

Status Statement::bindNull(int pos) {
  return bindStatus(stmt_, sqlite3_bind_null(stmt_, pos));
}

// ---- Connection

Connection::Connection(sqlite3* db) : db_(db) {
  // Registered once with this object's address, so a Connection must never move; the handler looks
  // up the current token on each call.
  sqlite3_progress_handler(db_, kProgressSteps, &Connection::onProgress, this);
}

Connection::~Connection() {
  (void)close();
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  if (sqlite3_threadsafe() == 0) return Error("sqlite library built without thread support");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message and must be closed; copy the
    // text first.
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Error(msg);
  }
  return std::unique_ptr<Connection>(new Connection(db));
}

int Connection::onProgress(void* self) {
  const CancelToken* t = static_cast<Connection*>(self)->cancel_;
  // A nonzero result makes SQLite abandon the running statement with SQLITE_INTERRUPT.
  return t != nullptr && t->cancelled() ? 1 : 0;
}

std::string Connection::errorText() const {
  return db_ != nullptr ? sqlite3_errmsg(db_) : "database is closed";
}

Status Connection::exec(const char* sql) {
  if (db_ == nullptr) return Error("database is closed");
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return Status::Ok();
  std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  return Error(msg);
}

Result<Statement> Connection::statement(std::string_view sql) {
  if (db_ == nullptr) return Error("database is closed");
  // Borrowing the same SQL again while an earlier Statement lives yields the same handle, and the
  // end of either resets both.
  auto it = stmts_.find(std::string(sql));
  if (it != stmts_.end()) return Statement(it->second);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return Error(errorText());
  }
  stmts_.emplace(std::string(sql), stmt);
  return Statement(stmt);
}

Status Connection::close() {
  if (db_ == nullptr) return Status::Ok();
  for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
  stmts_.clear();
  int rc = sqlite3_close(db_);
  Status st;
  if (rc != SQLITE_OK) {
    st = Error(sqlite3_errmsg(db_));
    // Every statement of ours is finalized, so only a foreign one can keep
    // the handle busy; let SQLite free it once that one goes.
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
  return st;
}

// Call this right after the failed step: SQLite keeps only the latest call's message.
Error stepError(const Connection& conn, const CancelToken& token) {
  if (token.cancelled()) return Error(token.errorText());
  return Error(conn.errorText());
}

// ---- Pool

struct Pool::State {
  Opener opener;
  size_t max;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Connection>> idle;
  size_t open = 0;  // idle + leased + being opened
  size_t leased = 0;
  size_t waiting = 0;
  bool closed = false;

  // Takes back a leased connection (or closes it once the pool is closed).
  void release(std::unique_ptr<Connection> conn) {
    {
      std::lock_guard lk(mu);
      --leased;
      if (!closed) {
        idle.push_back(std::move(conn));
        cv.notify_one();
        return;
      }
      --open;
    }
    (void)conn->close();
  }
};

Pool::Pool(Opener opener, size_t maxConnections) : state_(std::make_shared<State>()) {
  state_->opener = std::move(opener);
  state_->max = maxConnections == 0 ? 1 : maxConnections;
}

Pool::~Pool() {
  (void)close();
}

Pool::Lease::~Lease() {
  if (conn_ != nullptr) state_->release(std::move(conn_));
}

Result<Pool::Lease> Pool::acquire(const CancelToken& token) {
  auto s = state_;
  // Declared before the lock, so it is destroyed after the mutex is released; its callback takes
  // that mutex.
  CancelRegistration wake;
  bool armed = false;
  std::unique_lock lk(s->mu);
  for (;;) {
    if (s->closed) return Error("database is closed");
    if (token.cancelled()) return Error(token.errorText());
    if (!s->idle.empty()) {
      auto conn = std::move(s->idle.back());
      s->idle.pop_back();
      ++s->leased;
      return Lease(s, std::move(conn));
    }
    if (s->open < s->max) {
      // Reserve the slot before unlocking. With max 2 and open 1, a second caller arriving while
      // the opener runs sees 2 and waits instead of opening a third.
      ++s->open;
      lk.unlock();
      auto made = s->opener();
      lk.lock();
      if (!made) {
        --s->open;
        s->cv.notify_one();
        return made.error();
      }
      ++s->leased;
      return Lease(s, std::move(*made));
    }
    if (!armed) {
      // Wake this wait when the token is cancelled (deadlines bound the wait below).
      lk.unlock();
      wake = token.onCancel([s] {
        std::lock_guard g(s->mu);
        s->cv.notify_all();
      });
      lk.lock();
      armed = true;
      // A connection may have come back while the mutex was free, and its notification is gone, so
      // check everything again before sleeping.
      continue;
    }
    ++s->waiting;
    // Whatever ends the wait, the loop returns to the checks at the top; a passed deadline ends it
    // only through token.cancelled().
    if (auto deadline = token.deadline()) {
      s->cv.wait_until(lk, *deadline);
    } else {
      s->cv.wait(lk);
    }
    --s->waiting;
  }
}

Status Pool::close() {
  std::vector<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard lk(state_->mu);
    if (state_->closed) return Status::Ok();
    state_->closed = true;
    idle.swap(state_->idle);
    // Leased connections stay counted until release: with 3 open and 2 idle, 1 remains.
    state_->open -= idle.size();
    state_->cv.notify_all();
  }
  Status first;
  for (auto& c : idle) {
    // One failure does not stop the rest from being closed.
    if (auto st = c->close(); !st && first.ok()) first = st;
  }
  return first;
}

size_t Pool::leased() const {
  std::lock_guard lk(state_->mu);
  return state_->leased;
}

size_t Pool::waiting() const {
  std::lock_guard lk(state_->mu);
  return state_->waiting;
}

// The mutex is not recursive, so `fn` must not call back into this pool.
void Pool::forEachIdle(const std::function<void(Connection&)>& fn) const {
  std::lock_guard lk(state_->mu);
  for (auto& c : state_->idle) fn(*c);
}

}  // namespace tessivar::sqlite
