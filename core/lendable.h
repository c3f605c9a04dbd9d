#pragma once
// A camera picture or mask that a detection can lend to the event log's writer thread without a
// copy: the borrower shares it, and the owner's next change goes to a value of its own, so a
// lent value never changes again. Only const access reaches the value directly; a change goes
// through Edit or Replace, which is what makes a lent value safe to read on another thread.
// Thread-safety: the owner's side is guarded by the owner's lock (the camera lock); borrowers
// only read.

#include <memory>
#include <utility>

namespace korvane {

template <typename T>
class Lendable {
 public:
  Lendable() = default;
  // Two owners of one value would change it under each other.
  Lendable(const Lendable&) = delete;
  Lendable& operator=(const Lendable&) = delete;
  // Sets the whole value.
  Lendable& operator=(T value) {
    Replace() = std::move(value);
    return *this;
  }

  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  operator const T&() const { return *value_; }  // NOLINT: reads pass it as the value

  // For a change to part of the value: after a loan, a copy of the lent value.
  T& Edit() {
    if (lent_) Detach(std::make_shared<T>(*value_));
    return *value_;
  }
  // For a change that sets the whole value (a copy into it, a swap): after a loan, an empty
  // value, sparing the copy.
  T& Replace() {
    if (lent_) Detach(std::make_shared<T>());
    return *value_;
  }
  // Shares the value; it stays as it is for as long as the borrower holds it.
  std::shared_ptr<const T> Lend() {
    lent_ = true;
    return value_;
  }
  bool lent() const { return lent_; }
  // Takes other's value without a copy: both then hold it as lent, so a change to either goes
  // to a value of its own.
  void Share(Lendable& other) {
    other.lent_ = true;
    value_ = other.value_;
    lent_ = true;
  }

  friend void swap(Lendable& a, Lendable& b) noexcept {
    a.value_.swap(b.value_);
    std::swap(a.lent_, b.lent_);
  }

 private:
  void Detach(std::shared_ptr<T> own) {
    value_ = std::move(own);
    lent_ = false;
  }

  std::shared_ptr<T> value_ = std::make_shared<T>();
  bool lent_ = false;
};

}  // namespace korvane
