// The commands waiting for the air, in arrival order, never more than the
// bound: the broker's thread adds, the radio's thread takes.
#pragma once

#include "command_message.hpp"

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace veltra::gateway {

class CommandQueue {
  public:
    explicit CommandQueue(std::size_t limit) : limit_(limit) {}

    // False, leaving the command with the caller, when the queue is full.
    bool push(Command &command) {
        const std::lock_guard lock(mutex_);
        if (items_.size() >= limit_) return false;
        items_.push_back(std::move(command));
        return true;
    }

    std::optional<Command> pop() {
        const std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        Command command = std::move(items_.front());
        items_.pop_front();
        return command;
    }

    std::size_t limit() const { return limit_; }

  private:
    const std::size_t limit_;
    std::mutex mutex_;
    std::deque<Command> items_;
};

} // namespace veltra::gateway
