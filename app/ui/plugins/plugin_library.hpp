#pragma once
// The plugins no tool reads: guidance the chat gives the model, built-in workflows and the
// plugins only named in the library line. Tools' own plugins come from their families
// (tools::pluginCatalogue()).
#include <vector>

#include "app/tools/plugin_catalogue.hpp"

namespace velunor::ui {

const std::vector<tools::PluginEntry>& guidancePlugins();

// Every plugin: the families' in the order entered, then the guidance ones.
std::vector<const tools::PluginEntry*> allPlugins();
const tools::PluginEntry* findPlugin(std::string_view id);

}  // namespace velunor::ui
