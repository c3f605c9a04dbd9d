#pragma once
// Jobs that talk to a server (an e-mail, an upload): one at a time per server (host and port)
// and at most a limit of them pending per server, so a slow or silent server holds back only
// its own jobs. A job that an outbox may keep never waits behind a server that is away or
// stuck: it goes to the outbox at once, and the outbox waits instead of the job table. At the
// end of the program no job waits any more, and each one still under way after a short while
// is handed over (kept in the outbox or logged as dropped) by the main thread.
// Thread-safety: any thread; Stop on the main thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvane {

class ServerQueues {
 public:
  // How long a job that may be kept waits behind another job of its server: past this the
  // server counts as stuck.
  static constexpr int64_t kPatienceMs = 5000;

  enum class Turn {
    kGo,    // the job has its server to itself until it calls Tried or its place goes
    kKeep,  // it goes to the outbox without a try: the server is away or stuck, or the end came
    kStop,  // the program ends and nothing keeps the job
  };

  class Place {
   public:
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // Worker: waits for the server's turn (see Turn).
    Turn WaitTurn();
    // Worker, after its try: whether the server answered (took the connection, or refused for
    // good); false marks it away, so jobs that may be kept stop trying it until a try gets
    // through. Gives the turn back.
    void Tried(bool answered);
    // What the end of the program does with the job if it has not ended by then; each call
    // replaces the one before (the job knows more as it goes on).
    void OnStop(std::function<void()> hand_over);
    // The job's own end: true unless the end of the program handed it over already, in which
    // case the job says and keeps nothing more.
    bool Finish();
    bool may_keep() const { return may_keep_; }

   private:
    friend class ServerQueues;
    Place(ServerQueues& queues, std::string server, bool counted, bool may_keep)
        : queues_(queues), server_(std::move(server)), counted_(counted), may_keep_(may_keep) {}
    void GiveBackTurn();  // REQUIRES: queues_.mutex_

    ServerQueues& queues_;
    const std::string server_;
    const bool counted_;
    const bool may_keep_;
    bool has_turn_ = false;            // GUARDED_BY(queues_.mutex_)
    bool finished_ = false;            // GUARDED_BY(queues_.mutex_)
    std::function<void()> hand_over_;  // GUARDED_BY(queues_.mutex_)
  };

  // A place in server's queue; null when limit jobs of that server are pending and the job
  // may not be kept (one that may goes past the limit, straight to the outbox), or when the
  // program ends. The place lives as long as its job.
  std::shared_ptr<Place> Enter(const std::string& server, int limit, bool may_keep);

  // Main thread, at the end of the program: no job starts or waits any more; the jobs under way
  // get wait_ms to end, then each one left is handed over.
  void Stop(int wait_ms);

  // Jobs counted against server's limit now (tests and the protocol's message).
  int Pending(const std::string& server) const;

 private:
  struct Server {
    int pending = 0;
    bool sending = false;
    int64_t sending_since_ms = 0;
    bool away = false;
  };
  void Leave(Place& place);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Server> servers_;          // GUARDED_BY(mutex_)
  std::map<Place*, std::weak_ptr<Place>> places_;  // GUARDED_BY(mutex_)
  bool stopping_ = false;                          // GUARDED_BY(mutex_)
};

}  // namespace korvane
