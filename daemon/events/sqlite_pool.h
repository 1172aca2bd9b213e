// SQLite connections shared by threads. SQLite's own serialized mode would let
// every caller share one handle, but then a reader waits for the whole of any
// statement another thread runs on it; the pool instead gives each caller a
// connection of its own for the length of one statement, so WAL readers run
// beside the writer. A connection is never used by two threads at once.
//
// Each connection caches its prepared statements, honours a CancelToken
// while a statement runs (through SQLite's progress handler, on the thread
// that steps it) and is set up by the opener the pool was given.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace tessivar::sqlite {

// One prepared statement borrowed from a connection's cache; reset and its
// bindings cleared when it goes out of scope.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& o) noexcept : stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return stmt_; }
  // Binds by 1-based position; NULL for the "null" overload.
  Status bindText(int pos, std::string_view text);
  Status bindInt(int pos, int64_t v);
  Status bindNull(int pos);

 private:
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  // Opens (creating if missing) a read-write connection in multi-thread mode.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  // The message of the last failed call on this connection.
  std::string errorText() const;
  // Runs a batch of statements without results.
  Status exec(const char* sql);
  // The cached prepared form of `sql`, preparing it on first use.
  Result<Statement> statement(std::string_view sql);
  // Closes the handle; the first close error, if any. Idempotent.
  Status close();

  // While set, a running statement is interrupted once `token` ends.
  void setCancel(const CancelToken* token) { cancel_ = token; }
  const CancelToken* cancel() const { return cancel_; }

 private:
  explicit Connection(sqlite3* db);
  static int onProgress(void* self);

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
  const CancelToken* cancel_ = nullptr;
};

// Makes `token` interrupt statements on `conn` for the life of the scope.
class CancelScope {
 public:
  CancelScope(Connection& conn, const CancelToken& token) : conn_(conn) { conn_.setCancel(&token); }
  ~CancelScope() { conn_.setCancel(nullptr); }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  Connection& conn_;
};

// The error of a failed step: the token's own text when it ended (the
// statement was interrupted for it), otherwise SQLite's message.
Error stepError(const Connection& conn, const CancelToken& token);

// Up to `maxConnections` connections made by `opener`, handed out one caller
// at a time. Once closed, idle connections are closed at once and leased ones
// when they come back.
class Pool {
 public:
  using Opener = std::function<Result<std::unique_ptr<Connection>>()>;

  Pool(Opener opener, size_t maxConnections);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  struct State;
  class Lease {
   public:
    Lease(std::shared_ptr<State> s, std::unique_ptr<Connection> c)
        : state_(std::move(s)), conn_(std::move(c)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();
    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }

   private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Connection> conn_;
  };

  // An idle connection, a new one while under the bound, or the first one
  // returned; gives up with the token's text when it ends, and with
  // "database is closed" after close().
  Result<Lease> acquire(const CancelToken& token);
  Status close();

  // Connections leased out right now, and callers waiting for one.
  size_t leased() const;
  size_t waiting() const;
  // Runs `fn` on every idle connection, holding the pool's lock.
  void forEachIdle(const std::function<void(Connection&)>& fn) const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessivar::sqlite
