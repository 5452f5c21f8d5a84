// The site's nodes: per protocol address, the latest report of each kind,
// when it was last heard and by which gateways, and from that the gateways
// a command to it goes through.
#pragma once

#include "frame_merge.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace veltra::hub {

struct RouteRule {
    std::chrono::seconds recent{600}; // gateways that heard the node within this
    int margin_db = 10;               // and no more than this below the strongest
};

class NodeTable {
  public:
    explicit NodeTable(RouteRule rule) : rule_(rule) {}

    // A report of the node heard now (report: its JSON text, normalised);
    // true when the node's state changed, so that it is published.
    bool heard(unsigned addr, const std::string &kind, const std::string &report,
               const std::vector<Hearing> &gateways, const std::string &time_text,
               Clock::time_point now);

    // The state retained before this hub started (a restart): taken unless
    // the node has been heard since. state: the payload state_json wrote.
    void restore(unsigned addr, const std::string &state, Clock::time_point now);

    // The gateways a command to the node goes through, strongest first: the
    // online ones that heard it recently within the margin of the strongest.
    // Empty when there are none: then it goes to every gateway of the site.
    std::vector<std::string> route(unsigned addr, const std::set<std::string> &online,
                                   Clock::time_point now) const;

    // The retained state: {"addr":N,"time":...,"gateways":[{"id":...,"rssi":N}],
    // "reports":{"<kind>":{...}}}.
    std::string state_json(unsigned addr) const;

    std::size_t size() const { return nodes_.size(); }

  private:
    struct Heard {
        Clock::time_point at;
        int rssi;
    };
    struct Node {
        std::map<std::string, std::string> reports; // by kind
        std::vector<Hearing> gateways;              // of the latest report
        std::string time;                           // of the latest report
        std::map<std::string, Heard> heard_by;      // by gateway
        bool heard_live = false;
    };

    RouteRule rule_;
    std::map<unsigned, Node> nodes_;
};

// [{"id":...,"rssi":N},...]
std::string hearings_json(const std::vector<Hearing> &gateways);

} // namespace veltra::hub
