/*
 * Keeps what the site knows of each node address and picks from it the gateways for a command.
 * Live reports enter through heard() and the retained JSON through restore(); both fill the same
 * Node, but restore() leaves a node alone once it has been heard live. route() works from the
 * hearings kept per gateway, while state_json() writes only the gateways of the latest report.
 * Nothing here locks: the Hub holds the table under its own mutex.
 */
#include "node_table.hpp"

#include "json_text.hpp"

#include <veltra/hxjson.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace veltra::hub {

namespace {

// Frees the parsed tree on every path out of restore(), the early returns included.
struct DeleteTree {
    void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
};
using Tree = std::unique_ptr<HXJSON, DeleteTree>;

// The printed buffer belongs to the caller, so it is copied and freed here; a failed print gives
// an empty string.
std::string printed(const HXJSON *item) {
    char *text = HXJSON_PrintUnformatted(item);
    if (text == nullptr) return {};
    std::string copy = text;
    std::free(text);
    return copy;
}

} // namespace

std::string hearings_json(const std::vector<Hearing> &gateways) {
    std::string text = "[";
    for (const Hearing &h : gateways) {
        if (text.size() > 1) text += ",";
        tool::JsonText one;
        one.string("id", h.gateway);
        // The marker for an unmeasured signal must not go out as a figure. It is written as null,
        // which restore() reads back as kNoRssi.
        if (h.rssi == kNoRssi) {
            one.raw("rssi", "null");
        } else {
            one.number("rssi", h.rssi);
        }
        text += one.done();
    }
    return text + "]";
}

bool NodeTable::heard(unsigned addr, const std::string &kind, const std::string &report,
                      const std::vector<Hearing> &gateways, const std::string &time_text,
                      Clock::time_point now) {
    Node &node = nodes_[addr];
    // Set even when the report is unchanged, so that a retained state arriving late cannot
    // overwrite live data.
    node.heard_live = true;
    for (const Hearing &h : gateways)
        node.heard_by[h.gateway] = {now, h.rssi};
    // Replaced as a whole, whereas heard_by keeps gateways missing from this report until route()
    // finds them too old.
    node.gateways = gateways;
    node.time = time_text;
    // A new kind starts as an empty string, so its first report counts as a change. The comparison
    // is of text, hence the need for normalised JSON. A repeat returns false although the time and
    // gateways above were updated.
    std::string &kept = node.reports[kind];
    if (kept == report) return false;
    kept = report;
    return true;
}

void NodeTable::restore(unsigned addr, const std::string &state, Clock::time_point now) {
    const Tree root(HXJSON_Parse(state.c_str()));
    // Checked before nodes_[addr] is touched, so a payload that is no JSON object creates no node.
    if (root == nullptr || (root->type & 0xFF) != HXJSON_Object) return;
    Node &node = nodes_[addr];
    if (node.heard_live) return;
    if (const HXJSON *reports = HXJSON_GetObjectItem(root.get(), "reports");
        reports != nullptr && (reports->type & 0xFF) == HXJSON_Object) {
        for (const HXJSON *r = reports->child; r != nullptr; r = r->next)
            node.reports[r->string] = printed(r);
    }
    if (const HXJSON *time = HXJSON_GetObjectItem(root.get(), "time");
        time != nullptr && (time->type & 0xFF) == HXJSON_String) {
        node.time = time->valuestring;
    }
    // Without this, restoring the same node twice would list its gateways twice.
    node.gateways.clear();
    if (const HXJSON *gateways = HXJSON_GetObjectItem(root.get(), "gateways");
        gateways != nullptr && (gateways->type & 0xFF) == HXJSON_Array) {
        for (const HXJSON *g = gateways->child; g != nullptr; g = g->next) {
            const HXJSON *id = HXJSON_GetObjectItem(g, "id");
            const HXJSON *rssi = HXJSON_GetObjectItem(g, "rssi");
            if (id == nullptr || (id->type & 0xFF) != HXJSON_String) continue;
            // A gateway without a figure is still kept as a hearing; only an entry without a text
            // id is skipped.
            const bool measured = rssi != nullptr && (rssi->type & 0xFF) == HXJSON_Number;
            const Hearing h{id->valuestring, measured ? rssi->valueint : kNoRssi};
            node.gateways.push_back(h);
            // Heard just now, as far as routing goes: the last the site knew.
            node.heard_by[h.gateway] = {now, h.rssi};
        }
    }
}

std::vector<std::string> NodeTable::route(unsigned addr, const std::set<std::string> &online,
                                          Clock::time_point now) const {
    const auto found = nodes_.find(addr);
    if (found == nodes_.end()) return {};
    std::vector<Hearing> candidates;
    for (const auto &[gateway, heard] : found->second.heard_by) {
        // A hearing exactly as old as the limit still counts.
        if (online.count(gateway) == 0 || now - heard.at > rule_.recent) continue;
        candidates.push_back({gateway, heard.rssi});
    }
    // Equal signals keep the map's order by gateway name, so the same hearings give the same
    // route.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Hearing &a, const Hearing &b) { return a.rssi > b.rssi; });
    std::vector<std::string> chosen;
    for (const Hearing &h : candidates) {
        // The list is sorted, so the first one too weak ends it. With a margin of 10 and signals
        // of -50, -58 and -63 the floor is -60, and the first two are chosen; one at exactly -60
        // would be kept.
        if (h.rssi < candidates.front().rssi - rule_.margin_db) break;
        chosen.push_back(h.gateway);
    }
    return chosen;
}

std::string NodeTable::state_json(unsigned addr) const {
    const auto found = nodes_.find(addr);
    if (found == nodes_.end()) return {};
    const Node &node = found->second;
    // The reports are kept as JSON text and go in raw; as strings they would be quoted a second
    // time.
    tool::JsonText reports;
    for (const auto &[kind, report] : node.reports)
        reports.raw(kind, report);
    return tool::JsonText()
        .number("addr", addr)
        .string("time", node.time)
        .raw("gateways", hearings_json(node.gateways))
        .raw("reports", reports.done())
        .done();
}

} // namespace veltra::hub
