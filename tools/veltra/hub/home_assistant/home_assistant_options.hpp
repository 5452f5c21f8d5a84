// The options that turn on Home Assistant for a site's hub, shared by
// `veltra hub` and `veltra gateway --hub`.
#pragma once

#include "home_assistant.hpp"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace veltra::home_assistant {

struct HomeAssistantCommandOptions {
    std::string profiles; // empty: no Home Assistant
    std::string prefix = "homeassistant";
};

// Adds --profiles and --ha-prefix; needs is the option they go with, if any.
void add_home_assistant_options(CLI::App *app, HomeAssistantCommandOptions &options,
                                CLI::Option *needs = nullptr);

struct HomeAssistantSetup {
    std::optional<HomeAssistantOptions> options; // empty without --profiles
    std::string error;                           // the profiles' FILE:LINE: problem
};

// Reads the profiles of the site; the error names the file and line.
HomeAssistantSetup home_assistant_setup(const HomeAssistantCommandOptions &options,
                                        const std::string &site);

} // namespace veltra::home_assistant
