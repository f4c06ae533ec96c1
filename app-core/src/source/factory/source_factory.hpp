#pragma once

#include <memory>

#include "config/app_config.hpp"
#include "source/source_provider.hpp"

namespace quill::core {

// The provider of the configured source, or null when the settings name none. Makes no network
// request and checks no field. Any thread.
std::unique_ptr<SourceProvider> build_source_provider(const AppConfig& settings);

// build_source_provider over the settings as config.json holds them now. Any thread.
std::unique_ptr<SourceProvider> load_active_source_provider();

}  // namespace quill::core
