/*
 * Queues provisioning requests between threads and keeps track of the devices heard asking to
 * join. push and pop share waiting_ under the mutex; the other methods use the table, the window
 * and the book unlocked, so they must stay on one thread. listen numbers the windows, hear uses
 * that number to list a device once in each, and the lookups by did then work on the entries hear
 * stored.
 */
#include "provision_desk.hpp"

#include <algorithm>

namespace veltra::gateway {

bool ProvisionDesk::push(ProvisionRequest &request) {
    const std::lock_guard lock(mutex_);
    if (waiting_.size() >= kMaxWaiting) return false;
    waiting_.push_back(std::move(request));
    return true;
}

std::optional<ProvisionRequest> ProvisionDesk::pop() {
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    ProvisionRequest request = std::move(waiting_.front());
    waiting_.pop_front();
    return request;
}

void ProvisionDesk::listen(std::uint32_t ms, std::uint64_t now_ms) {
    // Counts up only when the window was closed, so extending an open one lists no device again.
    // The first number is 1, so an entry's initial 0 means not listed yet.
    if (listening_left(now_ms) == 0) ++window_;
    // A shorter call does not cut the window: open until 5000, listen(1000, 2000) leaves it at
    // 5000.
    until_ms_ = std::max(until_ms_, now_ms + ms);
}

std::uint64_t ProvisionDesk::listening_left(std::uint64_t now_ms) const {
    return until_ms_ > now_ms ? until_ms_ - now_ms : 0;
}

std::vector<tool::Asking> ProvisionDesk::hear(const hci::Report &advert, std::uint64_t now_ms) {
    std::vector<tool::Asking> listed;
    std::vector<tool::Asking> asking = book_.take(advert);
    if (asking.empty()) return listed;
    std::erase_if(table_, [&](const Entry &e) { return now_ms - e.heard_ms >= kForgetMs; });
    const bool listening = listening_left(now_ms) > 0;
    for (tool::Asking &a : asking) {
        auto entry = std::find_if(table_.begin(), table_.end(),
                                  [&](const Entry &e) { return e.asking.did == a.did; });
        if (entry == table_.end()) {
            if (!listening) continue;
            if (table_.size() >= kMaxAsking) {
                // The one heard longest ago makes room.
                table_.erase(std::min_element(
                    table_.begin(), table_.end(),
                    [](const Entry &x, const Entry &y) { return x.heard_ms < y.heard_ms; }));
            }
            table_.push_back({});
            // Taken afresh, since the erase and push_back above may invalidate iterators.
            entry = table_.end() - 1;
        }
        // Its latest request: the counter the configuration frame must carry.
        entry->asking = std::move(a);
        entry->heard_ms = now_ms;
        if (listening && entry->listed_in != window_) {
            entry->listed_in = window_;
            listed.push_back(entry->asking);
        }
    }
    return listed;
}

const tool::Asking *ProvisionDesk::asking(const std::string &did, std::uint64_t now_ms) const {
    for (const Entry &e : table_) {
        // The age is tested here too, because hear drops old entries only when an advertisement
        // asks to join. The pointer leads into table_, so a later hear or joined may invalidate
        // it.
        if (e.asking.did == did && now_ms - e.heard_ms < kForgetMs) return &e.asking;
    }
    return nullptr;
}

void ProvisionDesk::joined(const std::string &did) {
    std::erase_if(table_, [&](const Entry &e) { return e.asking.did == did; });
}

void ProvisionDesk::gave(const std::string &did, std::uint16_t addr) {
    for (Entry &e : table_) {
        // Outlasts repeated requests, as hear leaves this field alone, and goes when the entry
        // does.
        if (e.asking.did == did) e.given = addr;
    }
}

std::uint16_t ProvisionDesk::given(const std::string &did) const {
    for (const Entry &e : table_) {
        if (e.asking.did == did) return e.given;
    }
    return 0;
}

std::string asking_line(const tool::Asking &asking, const std::string &time) {
    tool::JsonText line;
    line.string("time", time);
    return tool::add_asking_members(line, asking).done();
}

} // namespace veltra::gateway
