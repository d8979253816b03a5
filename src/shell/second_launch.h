#pragma once

#include "framework/platform.h"

namespace shell {

// A later start of the application: bring `main` forward and log it.
void on_second_launch(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace shell
