// Says each broker's failure once, with its reason, and again only when the
// reason changes, so that a broker down for a day costs one line.
#pragma once

#include <string>
#include <vector>

namespace veltra::gateway {

class FailureLog {
  public:
    explicit FailureLog(std::size_t brokers) : last_(brokers) {}

    // True when this reason is news for that broker (and now the last one).
    bool changed(std::size_t broker, const std::string &reason) {
        if (last_[broker] == reason) return false;
        last_[broker] = reason;
        return true;
    }
    // After a connection: the next failure is news whatever it is.
    void clear() {
        for (std::string &reason : last_)
            reason.clear();
    }

  private:
    std::vector<std::string> last_;
};

} // namespace veltra::gateway
