#pragma once

// The open settings window: the state its page edits, shared between the
// shell's entry and every listener of the page. UI thread only.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>

#include "app/config.hpp"
#include "app/event_proxy.hpp"
#include "app/file_assoc.hpp"

class QWindow;

namespace quillmere {

// A single-thread cell: many readers or one writer at a time. Borrowing
// against the rule is a programming error and stops the program, in
// release builds too, because a listener that breaks it would otherwise
// edit state another frame is still reading.
template <class T>
class BorrowCell {
 public:
  template <class... A>
  explicit BorrowCell(A&&... args) : value_(std::forward<A>(args)...) {}
  BorrowCell(const BorrowCell&) = delete;
  BorrowCell& operator=(const BorrowCell&) = delete;

  class Shared {
   public:
    explicit Shared(BorrowCell& c) : cell_(&c) {
      if (c.state_ < 0) fail("already borrowed exclusively");
      ++c.state_;
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { --cell_->state_; }
    const T& operator*() const { return cell_->value_; }
    const T* operator->() const { return &cell_->value_; }

   private:
    BorrowCell* cell_;
  };

  class Exclusive {
   public:
    explicit Exclusive(BorrowCell& c) : cell_(&c) {
      if (c.state_ != 0) fail(c.state_ < 0 ? "already borrowed exclusively" : "already borrowed");
      c.state_ = -1;
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    ~Exclusive() { cell_->state_ = 0; }
    T& operator*() const { return cell_->value_; }
    T* operator->() const { return &cell_->value_; }

   private:
    BorrowCell* cell_;
  };

  Shared borrow() { return Shared(*this); }
  Exclusive borrow_mut() { return Exclusive(*this); }
  bool borrowed() const { return state_ != 0; }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "settings window state: %s\n", what);
    std::abort();
  }
  T value_;
  int state_ = 0;  // readers; -1 while written
};

struct SettingsWindow {
  SettingsWindow(EventLoopProxy events, Settings copy) : proxy(std::move(events)), settings(std::move(copy)) {}

  EventLoopProxy proxy;
  Settings settings;  // the copy the page edits
  std::string pane = "general";
  std::optional<std::string> key_note;  // under the shortcut rows
  AssociationState associations;  // registered, and of those the ones another program holds
  // Why the last commit did not reach the file; none once one did. The
  // viewer still adopts the change, for this run.
  std::optional<SaveFailure> not_saved;
  bool changed = false;  // committed since the viewer last adopted
  std::uint8_t capturing = 255;  // command whose shortcut field takes keys; 255 none
  QPointer<QWindow> window;  // owner of message boxes
};

using SharedSettingsWindow = std::shared_ptr<BorrowCell<SettingsWindow>>;

}  // namespace quillmere
