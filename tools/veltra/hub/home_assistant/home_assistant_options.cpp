/*
 * Declares the command line options for Home Assistant and turns their values into the options the
 * bridge is built from. add_home_assistant_options runs before parsing, and home_assistant_setup
 * afterwards on the struct it filled. The result has options, an error, or neither when Home
 * Assistant is not wanted.
 */
#include "home_assistant_options.hpp"

namespace veltra::home_assistant {

namespace {

// A discovery prefix is one or more topic levels, no wildcards.
std::string prefix_problem(const std::string &prefix) {
    // "homeassistant" and "ha/discovery" pass; "", "/ha", "ha/", "ha//x" and "ha/+" do not. The
    // prefix is used both to publish, where wildcards are not allowed, and to match topics
    // literally.
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find_first_of("+#") != std::string::npos || prefix.find("//") != std::string::npos) {
        return "--ha-prefix " + prefix + ": a topic prefix without wildcards or empty levels";
    }
    return {};
}

} // namespace

void add_home_assistant_options(CLI::App *app, HomeAssistantCommandOptions &o, CLI::Option *needs) {
    CLI::Option *profiles =
        app->add_option("--profiles", o.profiles,
                        "Device profiles of the site's nodes (JSON): publish Home Assistant "
                        "discovery for them and take its commands (docs/home-assistant.md)")
            ->check(CLI::ExistingFile)
            ->type_name("FILE")
            ->group("Home Assistant");
    CLI::Option *prefix =
        app->add_option("--ha-prefix", o.prefix,
                        "Home Assistant's discovery prefix (default homeassistant)")
            ->type_name("PREFIX")
            ->needs(profiles)
            ->group("Home Assistant");
    // Both options get the dependency, so either one without it is rejected while parsing.
    if (needs != nullptr) {
        profiles->needs(needs);
        prefix->needs(needs);
    }
}

HomeAssistantSetup home_assistant_setup(const HomeAssistantCommandOptions &o,
                                        const std::string &site) {
    HomeAssistantSetup setup;
    // Neither options nor error is set here, so callers must check both fields.
    if (o.profiles.empty()) return setup;
    // Checked before the profiles are read, so a bad prefix is reported first.
    if (std::string problem = prefix_problem(o.prefix); !problem.empty()) {
        setup.error = std::move(problem);
        return setup;
    }
    tool::Parsed<Profiles> profiles = load_profiles(o.profiles);
    if (!profiles) {
        setup.error = profiles.error;
        return setup;
    }
    HomeAssistantOptions options;
    options.topics.site = site;
    options.topics.prefix = o.prefix;
    options.profiles = std::move(*profiles.value);
    setup.options = std::move(options);
    return setup;
}

} // namespace veltra::home_assistant
