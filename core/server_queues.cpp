/*
 * Keeps every server's queue state in one map, guarded by one mutex and one condition variable
 * that all places share. A job calls Enter for a place, then WaitTurn for the server's single
 * sending slot, then Tried to give the slot back, and Finish at its end. Dropping the last
 * shared_ptr to the place runs Leave through the destructor. Stop wakes all waiters, waits for
 * places to go, then runs each unfinished place's hand-over outside the lock.
 */
#include "core/server_queues.h"

#include <chrono>
#include <vector>

#include "platform/network_deadlines.h"

namespace korvane {

// Leave takes queues_.mutex_ itself, and std::mutex is not recursive, so the last reference must
// not be dropped while that mutex is held.
ServerQueues::Place::~Place() { queues_.Leave(*this); }

// Only the place holding the turn clears sending, so a place without it cannot free another job's
// slot; notify_all wakes both jobs waiting in WaitTurn and Stop.
void ServerQueues::Place::GiveBackTurn() {
  if (!has_turn_) return;
  has_turn_ = false;
  queues_.servers_[server_].sending = false;
  queues_.changed_.notify_all();
}

ServerQueues::Turn ServerQueues::Place::WaitTurn() {
  std::unique_lock<std::mutex> lock(queues_.mutex_);
  for (;;) {
    // At the end, a job that may be kept goes to the outbox and any other job stops.
    if (queues_.stopping_) return may_keep_ ? Turn::kKeep : Turn::kStop;
    Server& server = queues_.servers_[server_];
    if (may_keep_ && server.away) return Turn::kKeep;
    const int64_t now = SteadyNowMs();
    if (!server.sending) {
      server.sending = true;
      server.sending_since_ms = now;
      has_turn_ = true;
      return Turn::kGo;
    }
    // A job that cannot be kept waits for the slot with no time limit.
    if (!may_keep_) {
      queues_.changed_.wait(lock);
      continue;
    }
    // Example: sending since 10000 ms, now 12000 ms; the wait lasts at most 3000 ms, then kKeep is
    // returned if the slot is still taken.
    const int64_t stuck_at = server.sending_since_ms + kPatienceMs;
    if (now >= stuck_at) return Turn::kKeep;
    queues_.changed_.wait_for(lock, std::chrono::milliseconds(stuck_at - now));
  }
}

void ServerQueues::Place::Tried(bool answered) {
  std::lock_guard<std::mutex> lock(queues_.mutex_);
  queues_.servers_[server_].away = !answered;
  GiveBackTurn();
}

void ServerQueues::Place::OnStop(std::function<void()> hand_over) {
  std::lock_guard<std::mutex> lock(queues_.mutex_);
  hand_over_ = std::move(hand_over);
}

bool ServerQueues::Place::Finish() {
  std::lock_guard<std::mutex> lock(queues_.mutex_);
  if (finished_) return false;
  finished_ = true;
  return true;
}

std::shared_ptr<ServerQueues::Place> ServerQueues::Enter(const std::string& server, int limit,
                                                         bool may_keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return nullptr;
  Server& queue = servers_[server];
  // A job the outbox takes anyway does not hold a place while its server cannot take it.
  bool counted = !(may_keep && queue.away);
  // With limit 3 and 3 pending, a job that may not be kept gets null, while one that may be kept
  // enters uncounted.
  if (counted && queue.pending >= limit) {
    if (!may_keep) return nullptr;
    counted = false;
  }
  std::shared_ptr<Place> place(new Place(*this, server, counted, may_keep));
  if (counted) ++queue.pending;
  // places_ holds only a weak_ptr, so the job alone decides how long its place lives; Stop locks
  // each entry to reach the places still alive.
  places_[place.get()] = place;
  return place;
}

void ServerQueues::Leave(Place& place) {
  std::lock_guard<std::mutex> lock(mutex_);
  place.GiveBackTurn();
  auto found = servers_.find(place.server_);
  if (found != servers_.end()) {
    if (place.counted_) --found->second.pending;
    // A server is remembered only while it has jobs or is away.
    if (found->second.pending == 0 && !found->second.sending && !found->second.away) {
      servers_.erase(found);
    }
  }
  places_.erase(&place);
  changed_.notify_all();
}

void ServerQueues::Stop(int wait_ms) {
  std::vector<std::shared_ptr<Place>> left;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return places_.empty(); });
    for (const auto& entry : places_) {
      if (std::shared_ptr<Place> place = entry.second.lock()) left.push_back(std::move(place));
    }
  }
  for (const std::shared_ptr<Place>& place : left) {
    std::function<void()> hand_over;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Finish and Stop both test and set finished_ under the mutex, so only one of them ends a
      // job; hand_over runs after the lock is released.
      if (place->finished_) continue;
      place->finished_ = true;
      hand_over = place->hand_over_;
    }
    if (hand_over) hand_over();
  }
}

int ServerQueues::Pending(const std::string& server) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = servers_.find(server);
  return found == servers_.end() ? 0 : found->second.pending;
}

}  // namespace korvane
