/*
 * Defines the scan subcommand: the constructor binds its options to the fields of a ScanOptions,
 * and run passes them to run_scan. The key is resolved first and the results stream opened next,
 * so a bad key ends the run before the controller is opened.
 */
#include "scan_command.hpp"

#include "dedup.hpp"
#include "scan.hpp"

#include <veltra/veltra.h>

namespace veltra::tool {

namespace {

// One day: 24 * 60 * 60 * 1000 ms.
constexpr std::uint64_t kMaxScanDurationMs = 86400000;

class ScanRoom : public Room {
  public:
    // The subcommand is created in the base initialiser, so app() is usable in the body. The
    // options keep references to options_, which is why the room has to stay in place until
    // parsing is over.
    ScanRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand("scan", "Scan passively over HCI and decode what is heard to "
                                           "JSON lines, as decode --btsnoop prints them")) {
        CLI::App *app = this->app();
        add_radio_options(app, options_.radio);
        add_duration_option(app, "--duration", options_.duration_ms, kMaxScanDurationMs,
                            "Milliseconds to scan, or seconds with the suffix s (such as 30s); up "
                            "to a day (default: until SIGINT or SIGTERM)");
        app->add_option("--dedup", options_.dedup_ms,
                        "Drop a report equal to one printed for the same advertiser within the "
                        "last MS milliseconds, up to a day (default 0: print every report)")
            ->check(unlabelled(CLI::Range(std::uint64_t{0}, kMaxDedupMs)))
            ->type_name("MS");
        app->add_flag("--any-company", options_.any_company,
                      "Also decode manufacturer data of other company identifiers than 0xFFF0");
        app->add_flag("--all", options_.all,
                      "Also print a line (report null) for manufacturer data the library rejects");
        add_key_options(app, shared);
        add_verbose_flag(app, shared);
    }

    int run(Shared &shared) override {
        return with_key(shared, [&](const Key &key) {
            // The library is handed the key before scanning starts, because reports are decoded
            // and printed as they arrive.
            veltra_variable_init(key.data(), 0);
            return with_results([&](std::FILE *results) { return run_scan(options_, results); });
        });
    }

  private:
    ScanOptions options_;
};

} // namespace

std::unique_ptr<Room> scan_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<ScanRoom>(tool, shared);
}

} // namespace veltra::tool
