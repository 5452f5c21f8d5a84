// Provisioning for a whole site: a client asks the site's hub on
// veltra/<site>/provision/{request,configure} and the hub asks its gateways,
// which alone build the frames (the network key never crosses MQTT). A
// listen goes to every gateway online; a configure to the one that heard the
// device ask with the strongest signal. Each device asking is listed once
// per listen on veltra/<site>/provision/devices, and every request gets
// exactly one result on veltra/<site>/provision/result: the gateway's, or the
// hub's refusal with its reason.
#pragma once

#include "frame_merge.hpp"
#include "gateway/provision_message.hpp"
#include "site_topics.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::hub {

struct Publication {
    std::string topic;
    std::string payload;
    bool outcome = true; // a result, which must reach the broker; else a listing
};

class ProvisionRelay {
  public:
    using Kind = gateway::ProvisionRequest::Kind;

    // prefix: begins every id this hub hands out; grace: how long a gateway
    // may take beyond what the request itself asks for.
    ProvisionRelay(const SiteTopics &topics, std::string prefix, milliseconds grace);

    // A client's request; online: the site's gateways online now.
    std::vector<Publication> request(Kind kind, std::string_view payload,
                                     const std::set<std::string> &online, Clock::time_point now);
    // The result refusing a client's request unread.
    Publication refusal(Kind kind, std::string_view payload, const std::string &reason) const;

    // A gateway's message on its provision/devices topic.
    std::vector<Publication> device(const std::string &gateway, std::string_view payload,
                                    Clock::time_point now);
    // A gateway's message on its provision/result topic.
    std::vector<Publication> result(const std::string &gateway, std::string_view payload);

    // The refusals of requests whose gateways did not answer in time.
    std::vector<Publication> due(Clock::time_point now);
    // A refusal for every request still waiting: the hub stops.
    std::vector<Publication> stopped();

    std::size_t waiting() const { return pending_.size(); }

  private:
    struct Pending {
        Kind kind = Kind::listen;
        std::string id; // the client's
        bool has_id = false;
        std::set<std::string> asked;
        std::map<std::string, std::string> refused; // by gateway: the reason
        Clock::time_point deadline;
    };
    struct Asking {
        std::string gateway; // the one that heard it strongest
        int rssi = kNoRssi;
        Clock::time_point heard;
    };

    Publication refused(const Pending &p, const std::string &reason) const;
    std::string forwarded(std::string_view payload, const std::string &id) const;

    const SiteTopics &topics_;
    std::string prefix_;
    milliseconds grace_;
    std::uint64_t next_ = 0;
    std::map<std::string, Pending> pending_; // by the id handed out
    std::map<std::string, Asking> asking_;   // by did
    std::set<std::string> listed_;           // dids listed since the last listen
};

} // namespace veltra::hub
